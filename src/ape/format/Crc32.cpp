#include "ape/format/Crc32.h"

namespace audiodec {

namespace {

// Slicing tables: entry [k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> SLICES = [] {
    std::array<std::array<uint32_t, 256>, 8> slices{};
    slices[0] = Crc32Table;
    for (size_t k = 1; k < 8; ++k) {
        for (size_t b = 0; b < 256; ++b) {
            const uint32_t prev = slices[k - 1][b];
            slices[k][b] = (prev >> 8) ^ Crc32Table[prev & 0xFF];
        }
    }
    return slices;
}();

}  // namespace

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* bytes, size_t count) {
    while (count >= 8) {
        const uint32_t lo =
            crc ^ (static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                   static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
        crc = SLICES[7][lo & 0xFF] ^ SLICES[6][(lo >> 8) & 0xFF] ^ SLICES[5][(lo >> 16) & 0xFF] ^
              SLICES[4][lo >> 24] ^ SLICES[3][bytes[4]] ^ SLICES[2][bytes[5]] ^
              SLICES[1][bytes[6]] ^ SLICES[0][bytes[7]];
        bytes += 8;
        count -= 8;
    }
    while (count-- > 0) {
        crc = UpdateCrc32(crc, *bytes++);
    }
    return crc;
}

}  // namespace audiodec
