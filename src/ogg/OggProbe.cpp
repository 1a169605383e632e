#include "ogg/OggProbe.h"

#include <cstring>

namespace audiodec {

bool OggProbe::IsOgg(const uint8_t* bytes, size_t size) {
    return size >= 4 && std::memcmp(bytes, "OggS", 4) == 0;
}

bool OggProbe::IsVorbis(const uint8_t* bytes, size_t size) {
    // The identification packet follows the first page's segment table; Opus, FLAC, Speex and
    // the rest name themselves there instead.
    if (size < 27 || !IsOgg(bytes, size) || (bytes[5] & 0x02) == 0) {
        return false;
    }
    const size_t packet = 27 + size_t{bytes[26]};
    return packet + 7 <= size && std::memcmp(bytes + packet, "\x01vorbis", 7) == 0;
}

}  // namespace audiodec
