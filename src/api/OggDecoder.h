#pragma once

// Offsets and positions of the file stream must be 64-bit so that files of 2 GiB and more decode.
#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS != 64
#error "OggDecoder needs a 64-bit off_t"
#endif

#include <vorbis/vorbisfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace audiodec {

// The stdio stream callbacks handed to libvorbisfile: fread, a 64-bit fseeko, fclose, ftello.
const ov_callbacks& OggFileCallbacks();

}  // namespace audiodec

// The handle of the Ogg Vorbis family. libvorbisfile owns the file stream from a successful
// ov_open_callbacks until ov_clear.
struct OggDecoder {
    static constexpr std::size_t kBufferBytes = 16384;

    OggVorbis_File vorbisFile{};
    bool opened = false;
    std::unique_ptr<uint8_t[]> pcm;
    int currentSection = 0;
};
