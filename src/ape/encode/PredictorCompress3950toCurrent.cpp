#include "ape/encode/PredictorCompress3950toCurrent.h"

#include "ape/dsp/OutputStage.h"
#include "ape/dsp/SignLMSCompress.h"
#include "ape/format/WrapArithmetic.h"

namespace audiodec {

PredictorCompress3950toCurrent::PredictorCompress3950toCurrent(int compressionLevel, int version,
                                                               CpuLevel level)
    : CPredictorDecompress3950toCurrent(compressionLevel, version, level),
      kernels_(CompressKernelsFor(level)) {}

int32_t PredictorCompress3950toCurrent::CompressValue(int32_t value, int32_t paired) {
    const int32_t stageValue = WrapSub(value, detail::OutputStage(stage_.previousOutput));
    const int32_t r = WrapSub(stageValue, PrepareAndPredict(paired));
    Finish(r, stageValue, value);
    return CompressStages(stageFilters_, kernels_, r);
}

}  // namespace audiodec
