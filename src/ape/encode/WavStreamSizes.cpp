/*
 * Recognises size fields left by a writer that could not seek back, and patches a header once the
 * real byte counts are known. All of the patching function's checks come before its first write,
 * so a refusal changes nothing.
 */
#include "ape/encode/WavStreamSizes.h"

#include <cstdint>
#include <cstring>

#include "ape/format/ByteOrder.h"

namespace audiodec {

namespace {

// How far from 2^31 or 2^32 a placeholder may lie: writers subtract the header, or round down
// to a whole number of blocks.
constexpr uint64_t kReach = uint64_t{16} << 10;

void PutLE32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

bool IsStreamPlaceholder(uint32_t size) {
    // Widened to 64 bits because adding kReach to 0xFFFFFFFF would wrap in 32.
    const uint64_t value = size;
    const uint64_t half = uint64_t{1} << 31;
    return value == 0 || (value + kReach >= half && value <= half + kReach) ||
           value + kReach >= (uint64_t{1} << 32);
}

bool StoreTrueSizes(std::vector<uint8_t>* header, uint64_t dataBytes, uint64_t trailerBytes) {
    std::vector<uint8_t>& h = *header;
    if (h.size() < 12 + 8 || std::memcmp(h.data(), "RIFF", 4) != 0 ||
        std::memcmp(h.data() + 8, "WAVE", 4) != 0 ||
        std::memcmp(h.data() + h.size() - 8, "data", 4) != 0) {
        return false;
    }
    // The RIFF size excludes its own first 8 bytes: a 44-byte header with 1000 data bytes gives
    // 1036.
    const uint64_t riff = h.size() - 8 + dataBytes + trailerBytes;
    if (riff > UINT32_MAX) {
        return false;
    }
    PutLE32(h.data() + 4, static_cast<uint32_t>(riff));
    PutLE32(h.data() + h.size() - 4, static_cast<uint32_t>(dataBytes));
    return true;
}

}  // namespace audiodec
