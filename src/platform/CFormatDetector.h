#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ByteSource.h"

namespace audiodec {

// Recognises what a stream is the way the decoders would open it: an Ogg page opening a Vorbis
// stream (not Ogg of another codec), an APE header behind an ID3v2 tag and its padding or other
// bytes within the APE search window (at the start, or behind the tag, the APE magic and version
// alone: a damaged header is still an APE file's), or MPEG audio frames behind an ID3v2 tag (two
// in a row, or one that ends the input).
class CFormatDetector {
  public:
    enum class Kind { None = 0, Ape = 1, Ogg = 2, Mp3 = 3 };

    // A seekable source, read from its start; *error (ERR_...) when it cannot be read.
    static Kind Detect(ByteSource* source, ErrorCode* error);

    // The recognisers over bytes in memory, for the pieces of a stream already read.
    static bool IsOggVorbis(const uint8_t* bytes, size_t size);
    // Bytes of an ID3v2 tag at the start (header, body and footer), 0 when there is none.
    static size_t Id3v2Length(const uint8_t* bytes, size_t size);
    // Bytes of the MPEG audio frame whose header starts at bytes (4 of them), 0 when none.
    static size_t MpegFrameLength(const uint8_t* bytes);
    // A frame at `at` followed by another, or ending the bytes when they are the whole input.
    static bool MpegFramesAt(const uint8_t* bytes, size_t size, size_t at, bool wholeInput);
    // An APE header at the start of the bytes whose fields a decoder could take.
    static bool IsApeHeader(const uint8_t* bytes, size_t size);
    // The APE magic and a version number at the start of the bytes, whatever follows: an APE
    // file, its header perhaps damaged (the decoder's Setup then says so).
    static bool StartsAsApe(const uint8_t* bytes, size_t size);

    // Bytes examined for MPEG frames behind the tag, and for an APE header after its magic.
    static constexpr size_t kMpegWindow = 65536;
    static constexpr size_t kApeHeaderBytes = 96;
};

}  // namespace audiodec
