#pragma once

#include <cstdint>
#include <memory>

#include "ape/decode/CSlidingWindow.h"
#include "ape/decode/CpuLevel.h"
#include "ape/decode/FilterKernels.h"

namespace audiodec {

// The adaptive FIR stage: predicts the next value from the values restored before it with 16-bit
// coefficients that move by sign steps after every value.
class CSignLMSFilter {
  public:
    // Throws CodecError(ERR_UNSUPPORTED) for an order that is not a positive multiple of 16.
    // `level` picks the kernels once for the filter's life.
    CSignLMSFilter(int order, int shift, int version, CpuLevel level = DetectCpuLevel());

    CSignLMSFilter(const CSignLMSFilter&) = delete;
    CSignLMSFilter& operator=(const CSignLMSFilter&) = delete;

    // Decoding: residual in, restored value out.
    int32_t RestoreSample(int32_t residual);
    // Encoding, the exact inverse with the same state changes: value in, residual out.
    int32_t CompressSample(int32_t value);
    void Reset();

    int Order() const { return order_; }

  private:
    int32_t Predict();
    void Adapt(int32_t direction);
    void Store(int32_t out);

    int order_;
    int shift_;
    int version_;
    int32_t rounding_;
    FilterKernels kernels_;
    int32_t averageMagnitude_ = 0;
    CSlidingWindow<int16_t> sampleWindow_;
    CSlidingWindow<int16_t> stepWindow_;
    std::unique_ptr<int16_t[]> coefficients_;
#ifdef AUDIODEC_SIMD_CHECK
    std::unique_ptr<int16_t[]> checkCoefficients_;
#endif
};

inline int16_t SaturateToInt16(int32_t x) {
    if (x > 32767) {
        return 32767;
    }
    if (x < -32768) {
        return -32768;
    }
    return static_cast<int16_t>(x);
}

}  // namespace audiodec
