#pragma once

#include <cstddef>
#include <cstdint>

namespace audiodec::cli {

// The one rule for PCM as FLAC takes it: a WAV sample (little-endian, 8-bit unsigned around 128,
// wider ones signed) is the signed value FLAC codes, and FLAC's MD5 covers those values as
// little-endian signed integers of the sample's own width. So 16 and 24-bit PCM hashes as it is
// stored, and 8-bit PCM with its top bit flipped.
inline int32_t FlacSample(const uint8_t* sample, int width) {
    switch (width) {
        case 1:
            return static_cast<int32_t>(sample[0]) - 128;
        case 2:
            return static_cast<int16_t>(sample[0] | sample[1] << 8);
        default: {
            const uint32_t u =
                uint32_t{sample[0]} | uint32_t{sample[1]} << 8 | uint32_t{sample[2]} << 16;
            return static_cast<int32_t>(u ^ 0x800000u) - 0x800000;
        }
    }
}

// The bytes FLAC's MD5 takes for one sample: value as `width` little-endian bytes.
inline void FlacMd5Bytes(int32_t value, int width, uint8_t* out) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < width; ++i) {
        out[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

}  // namespace audiodec::cli
