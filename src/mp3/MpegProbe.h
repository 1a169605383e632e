#pragma once

#include <cstddef>
#include <cstdint>

namespace audiodec {

// Recognises MPEG audio by its frame headers, and the ID3v2 tag that may stand in front of it,
// in the first bytes of a stream: how format detection tells an MP3 stream.
class MpegProbe {
  public:
    // Bytes examined for frames behind the tag (and from the start of a stream without one).
    static constexpr size_t kWindow = 65536;

    // Bytes of an ID3v2 tag at the start (header, body and footer), 0 when there is none.
    static size_t Id3v2Length(const uint8_t* bytes, size_t size);
    // Bytes of the frame whose header starts at bytes (4 of them), 0 when none. Free-format
    // frames have no length of their own to check and count as none.
    static size_t FrameLength(const uint8_t* bytes);
    // A frame at `at` followed by one that agrees on version, layer and rate, as a decoder's
    // sync demands, or ending the bytes when they are the whole input.
    static bool FramesAt(const uint8_t* bytes, size_t size, size_t at, bool wholeInput);
    // For a frame header at `at`: the bytes from the start up to its following frame's header,
    // which decide whether it is one; `size` when there is no frame header there.
    static size_t BytesToNextFrame(const uint8_t* bytes, size_t size, size_t at);
};

}  // namespace audiodec
