#include "ape/encode/PredictorCompressNormal3930to3950.h"

#include "ape/dsp/OutputStage.h"
#include "ape/dsp/SignLMSCompress.h"
#include "ape/format/WrapArithmetic.h"

namespace audiodec {

PredictorCompressNormal3930to3950::PredictorCompressNormal3930to3950(int compressionLevel,
                                                                     int version, CpuLevel level)
    : CPredictorDecompressNormal3930to3950(compressionLevel, version, level),
      kernels_(CompressKernelsFor(level)) {}

int32_t PredictorCompressNormal3930to3950::CompressValue(int32_t value, int32_t /*paired*/) {
    const int32_t stageValue = WrapSub(value, detail::OutputStage(previousOutput_));
    previousOutput_ = value;
    const int32_t r = WrapSub(stageValue, Predict());
    Adapt(r);
    valueWindow_[0] = stageValue;
    valueWindow_.Advance();
    return CompressStages(stageFilters_, kernels_, r);
}

}  // namespace audiodec
