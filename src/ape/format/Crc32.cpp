#include "ape/format/Crc32.h"

namespace audiodec {

namespace {

constexpr size_t SLICES = 16;

// Slicing tables: entry [k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, SLICES> TABLES = [] {
    std::array<std::array<uint32_t, 256>, SLICES> tables{};
    tables[0] = Crc32Table;
    for (size_t k = 1; k < SLICES; ++k) {
        for (size_t b = 0; b < 256; ++b) {
            const uint32_t prev = tables[k - 1][b];
            tables[k][b] = (prev >> 8) ^ Crc32Table[prev & 0xFF];
        }
    }
    return tables;
}();

inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Sixteen bytes a step: the sixteen lookups are independent of each other, so only one XOR with
// the running CRC is on the chain from step to step.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* bytes, size_t count) {
    while (count >= SLICES) {
        const uint32_t lo = crc ^ Load32(bytes);
        uint32_t next = TABLES[15][lo & 0xFF] ^ TABLES[14][(lo >> 8) & 0xFF] ^
                        TABLES[13][(lo >> 16) & 0xFF] ^ TABLES[12][lo >> 24];
        for (size_t k = 4; k < SLICES; ++k) {
            next ^= TABLES[SLICES - 1 - k][bytes[k]];
        }
        crc = next;
        bytes += SLICES;
        count -= SLICES;
    }
    // The rest four bytes a step (a block of 16-bit stereo is one step).
    while (count >= 4) {
        const uint32_t lo = crc ^ Load32(bytes);
        crc = TABLES[3][lo & 0xFF] ^ TABLES[2][(lo >> 8) & 0xFF] ^ TABLES[1][(lo >> 16) & 0xFF] ^
              TABLES[0][lo >> 24];
        bytes += 4;
        count -= 4;
    }
    while (count-- > 0) {
        crc = UpdateCrc32(crc, *bytes++);
    }
    return crc;
}

}  // namespace audiodec
