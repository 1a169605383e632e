#include "ape/decode/CPredictorDecompress3950toCurrent.h"

#include "ape/format/WrapArithmetic.h"
#include "engine/ErrorCode.h"

namespace audiodec {

CPredictorDecompress3950toCurrent::CPredictorDecompress3950toCurrent(int compressionLevel,
                                                                     int version, CpuLevel level)
    : kernels_(PredictorKernelsFor(level)) {
    if (compressionLevel == 5000) {
        // The strongest level always uses the magnitude-scaled step rule.
        stageFilters_.Add(0, 1280, 15, 3990, level);
        stageFilters_.Add(1, 256, 13, 3990, level);
        stageFilters_.Add(2, 16, 11, 3990, level);
    } else if (!stageFilters_.AddCommonLevel(compressionLevel, version, level)) {
        throw CodecError(ERR_UNSUPPORTED);
    }
}

int32_t CPredictorDecompress3950toCurrent::ResetState() {
    stageFilters_.Reset();
    stage_.Reset();
    return 0;
}

}  // namespace audiodec
