#pragma once

#include <cstdint>

#include "ape/decode/CSlidingWindow.h"
#include "ape/decode/CpuLevel.h"
#include "ape/decode/IPredictorDecompress.h"
#include "ape/decode/OutputStage.h"
#include "ape/decode/StageFilters.h"
#include "ape/format/WrapArithmetic.h"

namespace audiodec {

// The predictor of file versions 3950 and later: up to three filter stages, four adaptive weights
// over the channel's own past and five over the paired channel, and the output stage.
// The encoder's inverse derives from it and moves the same state the other way.
class CPredictorDecompress3950toCurrent : public IPredictorDecompress {
  public:
    // Throws CodecError(ERR_UNSUPPORTED) for a compression level other than 1000 to 5000.
    CPredictorDecompress3950toCurrent(int compressionLevel, int version,
                                      CpuLevel level = DetectCpuLevel());

    int32_t RestoreValue(int32_t residual, int32_t paired) override {
        return Restore(residual, paired);
    }
    // The same without the virtual call, for the frame decoder's inner loop.
    int32_t Restore(int32_t residual, int32_t paired) {
        return RestoreFiltered(stageFilters_.Restore(residual), paired);
    }
    // Restore in two passes, for a run of values: the filter stages over all the run's residuals
    // in place, then RestoreFiltered for each in order.
    void RestoreStages(int32_t* residuals, int count) {
        stageFilters_.RestoreRun(residuals, count);
    }
    inline int32_t RestoreFiltered(int32_t r, int32_t paired);
    int32_t ResetState() override;

  protected:
    int32_t PrepareAndPredict(int32_t paired);
    void Finish(int32_t r, int32_t value, int32_t out);

    int32_t ownWeights_[4] = {};
    int32_t pairedWeights_[5] = {};
    CSlidingWindow<int32_t> ownWindow_;
    CSlidingWindow<int32_t> pairedWindow_;
    CSlidingWindow<int32_t> ownSignWindow_;
    CSlidingWindow<int32_t> pairedSignWindow_;
    int32_t previousOutput_ = 0;
    int32_t previousPairedInput_ = 0;
    int32_t previousOwnValue_ = 0;
    int32_t samplesSinceRoll_ = 0;
    StageFilters<3> stageFilters_;
};

namespace detail {

inline int32_t NegatedSign(int32_t x) {
    return x > 0 ? -1 : (x < 0 ? 1 : 0);
}

}  // namespace detail

// Moves the previous value and the paired input into the windows (ageing the newest entries into
// first differences) and returns the prediction of this call.
inline int32_t CPredictorDecompress3950toCurrent::PrepareAndPredict(int32_t paired) {
    if (samplesSinceRoll_ == 512) {
        ownWindow_.Roll();
        pairedWindow_.Roll();
        ownSignWindow_.Roll();
        pairedSignWindow_.Roll();
        samplesSinceRoll_ = 0;
    }
    int32_t* own = ownWindow_.Current();
    own[0] = previousOwnValue_;
    own[-1] = WrapSub(own[0], own[-1]);

    int32_t* pw = pairedWindow_.Current();
    pw[0] = WrapSub(paired, detail::OutputStage(previousPairedInput_));
    previousPairedInput_ = paired;
    pw[-1] = WrapSub(pw[0], pw[-1]);

    // The sums wrap, so any order of the additions gives the same bits: the older terms first,
    // the two that depend on the paired value last, to keep the chain from it short.
    int32_t ownSum = WrapAdd(WrapMul(ownWeights_[2], own[-2]), WrapMul(ownWeights_[3], own[-3]));
    ownSum =
        WrapAdd(ownSum, WrapAdd(WrapMul(ownWeights_[0], own[0]), WrapMul(ownWeights_[1], own[-1])));
    int32_t pairedSum =
        WrapAdd(WrapMul(pairedWeights_[2], pw[-2]),
                WrapAdd(WrapMul(pairedWeights_[3], pw[-3]), WrapMul(pairedWeights_[4], pw[-4])));
    pairedSum = WrapAdd(
        pairedSum, WrapAdd(WrapMul(pairedWeights_[0], pw[0]), WrapMul(pairedWeights_[1], pw[-1])));
    return WrapAdd(ownSum, pairedSum >> 1) >> 10;
}

inline void CPredictorDecompress3950toCurrent::Finish(int32_t r, int32_t value, int32_t out) {
    const int32_t* own = ownWindow_.Current();
    const int32_t* pw = pairedWindow_.Current();
    int32_t* ownSign = ownSignWindow_.Current();
    int32_t* pairedSign = pairedSignWindow_.Current();
    ownSign[0] = detail::NegatedSign(own[0]);
    ownSign[-1] = detail::NegatedSign(own[-1]);
    pairedSign[0] = detail::NegatedSign(pw[0]);
    pairedSign[-1] = detail::NegatedSign(pw[-1]);
    // A positive residual subtracts the stored (negated) signs, a negative one adds them, zero
    // leaves the weights; without a branch, as the residual's sign is anyone's guess.
    const int32_t m = static_cast<int32_t>(r < 0) - static_cast<int32_t>(r > 0);
    for (int i = 0; i < 4; ++i) {
        ownWeights_[i] = WrapAdd(ownWeights_[i], ownSign[-i] * m);
    }
    for (int i = 0; i < 5; ++i) {
        pairedWeights_[i] = WrapAdd(pairedWeights_[i], pairedSign[-i] * m);
    }
    previousOutput_ = out;
    previousOwnValue_ = value;
    ownWindow_.Step();
    pairedWindow_.Step();
    ownSignWindow_.Step();
    pairedSignWindow_.Step();
    ++samplesSinceRoll_;
}

inline int32_t CPredictorDecompress3950toCurrent::RestoreFiltered(int32_t r, int32_t paired) {
    const int32_t value = WrapAdd(r, PrepareAndPredict(paired));
    const int32_t out = WrapAdd(value, detail::OutputStage(previousOutput_));
    Finish(r, value, out);
    return out;
}

}  // namespace audiodec
