#include "ape/decode/CPredictorDecompress3950toCurrent.h"

#include <new>

#include "ape/format/WrapArithmetic.h"
#include "io/ErrorCodes.h"

namespace audiodec {

CPredictorDecompress3950toCurrent::CPredictorDecompress3950toCurrent(int compressionLevel,
                                                                     int version, CpuLevel level) {
    if (compressionLevel == 5000) {
        // The strongest level always uses the magnitude-scaled step rule.
        stageFilters_.Add(0, 1280, 15, 3990, level);
        stageFilters_.Add(1, 256, 13, 3990, level);
        stageFilters_.Add(2, 16, 11, 3990, level);
    } else if (!stageFilters_.AddCommonLevel(compressionLevel, version, level)) {
        throw CodecError(ERR_UNSUPPORTED);
    }
    if (ownWindow_.Allocate(512, 8) != 0 || pairedWindow_.Allocate(512, 8) != 0 ||
        ownSignWindow_.Allocate(512, 8) != 0 || pairedSignWindow_.Allocate(512, 8) != 0) {
        throw std::bad_alloc();
    }
}

int32_t CPredictorDecompress3950toCurrent::ResetState() {
    stageFilters_.Reset();
    ownWindow_.Clear();
    pairedWindow_.Clear();
    ownSignWindow_.Clear();
    pairedSignWindow_.Clear();
    ownWeights_[0] = 360;
    ownWeights_[1] = 317;
    ownWeights_[2] = -109;
    ownWeights_[3] = 98;
    for (int32_t& w : pairedWeights_) {
        w = 0;
    }
    previousOutput_ = 0;
    previousPairedInput_ = 0;
    previousOwnValue_ = 0;
    samplesSinceRoll_ = 0;
    return 0;
}

}  // namespace audiodec
