#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace audiodec {

static_assert(std::endian::native == std::endian::little, "PCM is stored in the host's order");

// The three sample layouts of the host interface: 16-bit (the classic output), float with full
// scale +-1.0, and the 16-bit sample moved to the top of 32 bits.
enum class PcmSample { S16, F32, S32 };

inline size_t PcmSampleBytes(PcmSample sample) {
    return sample == PcmSample::S16 ? 2 : 4;
}

// A float sample of full scale +-1.0 rounded to 16 bits and clipped, as the conversion stream
// has always done it.
int16_t ToPcm16(float value);

// Writes `samples` floats in the given layout (16-bit and S32 through ToPcm16): bytes written.
size_t StoreFloatSamples(const float* samples, size_t count, PcmSample sample, uint8_t* out);

// 16-bit little-endian samples to S32 (v << 16). `in` may lie inside `out` from out + 2 * count
// on, so a buffer can be widened in place from its back half.
void WidenPcm16(const uint8_t* in, size_t count, uint8_t* out);

}  // namespace audiodec
