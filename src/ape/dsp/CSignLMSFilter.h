#pragma once

#include <cstdint>
#include <memory>

#include "ape/dsp/CpuLevel.h"
#include "ape/dsp/FilterKernels.h"

namespace audiodec {

// The adaptive FIR stage: predicts the next value from the values restored before it with 16-bit
// coefficients that move by sign steps after every value.
class CSignLMSFilter {
  public:
    // Throws CodecError(ERR_UNSUPPORTED) for an order that is not a positive multiple of 16.
    // `level` picks the run once for the filter's life.
    CSignLMSFilter(int order, int shift, int version, CpuLevel level = DetectCpuLevel());

    CSignLMSFilter(const CSignLMSFilter&) = delete;
    CSignLMSFilter& operator=(const CSignLMSFilter&) = delete;

    // Decoding: residual in, restored value out.
    int32_t RestoreSample(int32_t residual) {
        run_(state_, &residual, 1);
        return residual;
    }
    // The same for `count` values in place, as one call.
    void RestoreRun(int32_t* values, int count) { run_(state_, values, count); }
    void Reset();

    int Order() const { return state_.order; }
    // For the encoder's inverse, which moves the same state the other way.
    SignLMSState& State() { return state_; }

  private:
    SignLMSState state_;
    RestoreRunFn run_;
    std::unique_ptr<int16_t[]> storage_;
};

}  // namespace audiodec
