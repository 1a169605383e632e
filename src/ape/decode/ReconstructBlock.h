#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audiodec.h"

namespace audiodec {

// The standard reflected CRC-32 table (polynomial 0xEDB88320).
inline constexpr std::array<uint32_t, 256> Crc32Table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        table[i] = c;
    }
    return table;
}();

inline uint32_t UpdateCrc32(uint32_t crc, uint8_t byte) {
    return (crc >> 8) ^ Crc32Table[(crc ^ byte) & 0xFF];
}

// The running CRC over a run of bytes, as if each had gone through UpdateCrc32 in order.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* bytes, size_t count);

// Writes one block's PCM bytes (channels interleaved, little-endian) from the restored X and Y
// and feeds them into the running CRC. Formats other than 1 or 2 channels of 8, 16 or 24 bits
// write nothing. Throws the integer -1 when a 16-bit stereo sample does not fit in 16 bits.
void ReconstructBlock(int32_t x, int32_t y, const WAVEFORMATEX& format, uint8_t* output,
                      uint32_t& crc);

}  // namespace audiodec
