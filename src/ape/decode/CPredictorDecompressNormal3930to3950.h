#pragma once

#include <cstdint>

#include "ape/decode/IPredictorDecompress.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/dsp/PredictorStateNormal3930to3950.h"

namespace audiodec {

// The predictor of file versions 3930 to 3949: up to two filter stages, four adaptive weights
// over the channel's own past, and the first-order output stage.
class CPredictorDecompressNormal3930to3950 : public IPredictorDecompress {
  public:
    // Throws CodecError(ERR_UNSUPPORTED) for a compression level other than 1000 to 4000.
    CPredictorDecompressNormal3930to3950(int compressionLevel, int version,
                                         CpuLevel level = DetectCpuLevel());

    int32_t RestoreValue(int32_t residual, int32_t paired) override;
    // A direct call for the frame decoder's inner loop.
    int32_t Restore(int32_t residual, int32_t paired) {
        return RestoreFiltered(state_.Filters().Restore(residual), paired);
    }
    // Restore in two passes, for a run of values: the filter stages over all the run's residuals
    // in place, then RestoreFiltered for each in order.
    void RestoreStages(int32_t* residuals, int count) {
        state_.Filters().RestoreRun(residuals, count);
    }
    // The filter stages of two channels' runs of one length, paired where the kernels allow.
    static void RestoreStages(CPredictorDecompressNormal3930to3950& a, int32_t* residualsA,
                              CPredictorDecompressNormal3930to3950& b, int32_t* residualsB,
                              int count) {
        StageFilters<2>::RestoreRuns(a.state_.Filters(), residualsA, b.state_.Filters(), residualsB,
                                     count);
    }
    int32_t RestoreFiltered(int32_t r, int32_t paired);
    int32_t ResetState() override;

  private:
    PredictorStateNormal3930to3950 state_;
};

}  // namespace audiodec
