#pragma once

#include <cstddef>
#include <cstdint>

namespace audiodec {

// Recognises an Ogg stream and its codec in the first bytes of a stream: how format detection
// tells an Ogg Vorbis stream from Ogg of another codec.
class OggProbe {
  public:
    // An Ogg page at the start.
    static bool IsOgg(const uint8_t* bytes, size_t size);
    // The first page opens the stream and carries the Vorbis identification packet.
    static bool IsVorbis(const uint8_t* bytes, size_t size);
};

}  // namespace audiodec
