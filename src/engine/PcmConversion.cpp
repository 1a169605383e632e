/*
 * Converts decoded float samples to the host's layouts and widens 16-bit samples to 32 bits; both
 * integer layouts go through ToPcm16, so they round and clip alike.
 */
#include "engine/PcmConversion.h"

#include <cmath>
#include <cstring>

namespace audiodec {

int16_t ToPcm16(float value) {
    // 0.5 becomes 16384; 1.0 scales to 32768 and is clipped to 32767 below.
    const float scaled = std::nearbyint(value * 32768.0f);
    if (!(scaled > -32768.0f)) {  // also catches NaN
        return -32768;
    }
    return scaled >= 32767.0f ? int16_t{32767} : static_cast<int16_t>(scaled);
}

size_t StoreFloatSamples(const float* samples, size_t count, PcmSample sample, uint8_t* out) {
    switch (sample) {
        case PcmSample::F32:
            std::memcpy(out, samples, count * sizeof(float));
            return count * sizeof(float);
        case PcmSample::S32:
            for (size_t i = 0; i < count; ++i) {
                // The product fits even at the lower limit: -32768 * 65536 is exactly the smallest
                // int32_t.
                const int32_t value = int32_t{ToPcm16(samples[i])} * 65536;
                std::memcpy(out + 4 * i, &value, 4);
            }
            return count * 4;
        case PcmSample::S16:
            break;
    }
    for (size_t i = 0; i < count; ++i) {
        const int16_t value = ToPcm16(samples[i]);
        std::memcpy(out + 2 * i, &value, 2);
    }
    return count * 2;
}

void WidenPcm16(const uint8_t* in, size_t count, uint8_t* out) {
    // Front to back: each wide sample ends before the narrow ones not yet read.
    for (size_t i = 0; i < count; ++i) {
        // Loaded before the write, since the last wide sample overlaps its own narrow source when
        // a buffer is widened in place.
        int16_t narrow;
        std::memcpy(&narrow, in + 2 * i, 2);
        const int32_t wide = int32_t{narrow} * 65536;
        std::memcpy(out + 4 * i, &wide, 4);
    }
}

}  // namespace audiodec
