/*
 * Turns a channel value into a residual by subtracting two predictions taken from the first
 * stage's state, then sending the rest through the filter stages.
 */
#include "ape/encode/PredictorCompress3950toCurrent.h"

#include "ape/dsp/OutputStage.h"
#include "ape/dsp/SignLMSCompress.h"
#include "ape/format/WrapArithmetic.h"

namespace audiodec {

PredictorCompress3950toCurrent::PredictorCompress3950toCurrent(int compressionLevel, int version,
                                                               CpuLevel level)
    : state_(compressionLevel, version, level), kernels_(CompressKernelsFor(level)) {}

int32_t PredictorCompress3950toCurrent::CompressValue(int32_t value, int32_t paired) {
    PairedStageState& stage = state_.stage;
    const int32_t stageValue = WrapSub(value, detail::OutputStage(stage.previousOutput));
    const int32_t r = WrapSub(stageValue, detail::PredictPaired(stage, paired));
    // The stage learns of this value only after both predictions were read: a decoder has no more
    // than the earlier values then.
    detail::FinishPaired(stage, r, stageValue, value);
    return CompressStages(state_.filters, kernels_, r);
}

}  // namespace audiodec
