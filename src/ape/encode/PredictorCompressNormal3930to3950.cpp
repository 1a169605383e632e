/*
 * Turns a channel value into a residual with two predictions from its own state, followed by the
 * filter stages; the paired channel has no influence.
 */
#include "ape/encode/PredictorCompressNormal3930to3950.h"

#include "ape/dsp/OutputStage.h"
#include "ape/dsp/SignLMSCompress.h"
#include "ape/format/WrapArithmetic.h"

namespace audiodec {

PredictorCompressNormal3930to3950::PredictorCompressNormal3930to3950(int compressionLevel,
                                                                     int version, CpuLevel level)
    : state_(compressionLevel, version, level), kernels_(CompressKernelsFor(level)) {}

int32_t PredictorCompressNormal3930to3950::CompressValue(int32_t value, int32_t /*paired*/) {
    const int32_t stageValue = WrapSub(value, detail::OutputStage(state_.PreviousOutput()));
    const int32_t r = WrapSub(stageValue, state_.Predict());
    // State changes start only here, because a decoder must form both predictions before it knows
    // this value.
    state_.Adapt(r);
    state_.Keep(stageValue, value);
    return CompressStages(state_.Filters(), kernels_, r);
}

}  // namespace audiodec
