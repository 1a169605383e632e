#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace audiodec {

// The standard reflected CRC-32 (polynomial 0xEDB88320). A frame's check word is the CRC of its
// PCM bytes, started at all ones, inverted and shifted right by one bit.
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

inline constexpr uint32_t CRC32_START = 0xFFFFFFFFu;

inline uint32_t UpdateCrc32(uint32_t crc, uint8_t byte) {
    return (crc >> 8) ^ Crc32Table[(crc ^ byte) & 0xFF];
}

// The running CRC over a run of bytes, as if each had gone through UpdateCrc32 in order.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* bytes, size_t count);

// The check word a frame stores for a finished running CRC.
inline uint32_t FrameCheckWord(uint32_t crc) {
    return ~crc >> 1;
}

}  // namespace audiodec
