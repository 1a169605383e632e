#pragma once

#include <cstddef>
#include <cstdint>

#include "io/ByteSource.h"

namespace audiodec {

// Recognises what a stream is the way the decoders would open it, by the formats' own probes
// (ogg/OggProbe, ape/info/ApeProbe, mp3/MpegProbe): an Ogg page opening a Vorbis stream (not Ogg
// of another codec), an APE header behind an ID3v2 tag and its padding or other bytes within the
// APE search window (at the start, or behind the tag, the APE magic and version alone: a damaged
// header is still an APE file's), or MPEG audio frames behind an ID3v2 tag (two in a row, or one
// that ends the input).
class FormatDetector {
  public:
    enum class Kind { None = 0, Ape = 1, Ogg = 2, Mp3 = 3 };

    // A seekable source, read from its start; *error (ERR_...) when it cannot be read.
    static Kind Detect(ByteSource* source, ErrorCode* error);
    // For the first `size` bytes of a stream that Detect found none of the formats in: how many
    // bytes from the start could still change that (an ID3v2 tag and the window behind it, an
    // APE header or an MPEG frame cut by their end); `size` when nothing more could.
    static int64_t BytesNeeded(const uint8_t* bytes, size_t size);
};

}  // namespace audiodec
