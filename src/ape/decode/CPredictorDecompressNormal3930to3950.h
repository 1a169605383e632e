#pragma once

#include <cstdint>

#include "ape/decode/IPredictorDecompress.h"
#include "ape/dsp/CSlidingWindow.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/dsp/OutputStage.h"
#include "ape/dsp/StageFilters.h"

namespace audiodec {

// The predictor of file versions 3930 to 3949: up to two filter stages, four adaptive weights
// over the channel's own past, and the first-order output stage.
// The encoder's inverse derives from it and moves the same state the other way.
class CPredictorDecompressNormal3930to3950 : public IPredictorDecompress {
  public:
    // Throws CodecError(ERR_UNSUPPORTED) for a compression level other than 1000 to 4000.
    CPredictorDecompressNormal3930to3950(int compressionLevel, int version,
                                         CpuLevel level = DetectCpuLevel());

    int32_t RestoreValue(int32_t residual, int32_t paired) override;
    // A direct call for the frame decoder's inner loop.
    int32_t Restore(int32_t residual, int32_t paired) {
        return RestoreFiltered(stageFilters_.Restore(residual), paired);
    }
    // Restore in two passes, for a run of values: the filter stages over all the run's residuals
    // in place, then RestoreFiltered for each in order.
    void RestoreStages(int32_t* residuals, int count) {
        stageFilters_.RestoreRun(residuals, count);
    }
    int32_t RestoreFiltered(int32_t r, int32_t paired);
    int32_t ResetState() override;

  protected:
    int32_t Predict() const;
    void Adapt(int32_t r);

    CSlidingWindow<int32_t> valueWindow_;
    int32_t weights_[4] = {};
    int32_t previousOutput_ = 0;
    StageFilters<2> stageFilters_;
};

}  // namespace audiodec
