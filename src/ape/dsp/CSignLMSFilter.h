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
    // Two filters' runs of `count` values each, in one loop where the level has one for their
    // order (the same stage of two channels), else one after the other.
    static void RestoreRuns(CSignLMSFilter& a, int32_t* valuesA, CSignLMSFilter& b,
                            int32_t* valuesB, int count) {
        if (a.pair_ != nullptr && a.pair_ == b.pair_ && a.state_.order == b.state_.order &&
            a.state_.magnitudeSteps == b.state_.magnitudeSteps) {
            a.pair_(a.state_, valuesA, b.state_, valuesB, count);
        } else {
            a.RestoreRun(valuesA, count);
            b.RestoreRun(valuesB, count);
        }
    }
    void Reset();

    int Order() const { return state_.order; }
    // For the encoder's inverse, which moves the same state the other way.
    SignLMSState& State() { return state_; }

  private:
    SignLMSState state_;
    RestoreRunFn run_;
    RestorePairFn pair_ = nullptr;
    std::unique_ptr<int16_t[]> storage_;
};

}  // namespace audiodec
