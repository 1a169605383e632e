#pragma once

#include <cstdint>

#include "ape/decode/IPredictorDecompress.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/dsp/PredictorKernels.h"
#include "ape/dsp/PredictorState3950toCurrent.h"

namespace audiodec {

// The predictor of file versions 3950 and later: up to three filter stages, four adaptive weights
// over the channel's own past and five over the paired channel, and the output stage.
class CPredictorDecompress3950toCurrent : public IPredictorDecompress {
  public:
    // Throws CodecError(ERR_UNSUPPORTED) for a compression level other than 1000 to 5000.
    CPredictorDecompress3950toCurrent(int compressionLevel, int version,
                                      CpuLevel level = DetectCpuLevel());

    int32_t RestoreValue(int32_t residual, int32_t paired) override {
        return Restore(residual, paired);
    }
    // The same without the virtual call.
    int32_t Restore(int32_t residual, int32_t paired) {
        return RestoreFiltered(state_.filters.Restore(residual), paired);
    }
    // Restore in two passes, for a run of values: the filter stages over all the run's residuals
    // in place, then the adaptive stage over them in order (RestoreFiltered, or the runs below).
    void RestoreStages(int32_t* residuals, int count) {
        state_.filters.RestoreRun(residuals, count);
    }
    // The filter stages of two channels' runs of one length, paired where the kernels allow.
    static void RestoreStages(CPredictorDecompress3950toCurrent& a, int32_t* residualsA,
                              CPredictorDecompress3950toCurrent& b, int32_t* residualsB,
                              int count) {
        StageFilters<3>::RestoreRuns(a.state_.filters, residualsA, b.state_.filters, residualsB,
                                     count);
    }
    int32_t RestoreFiltered(int32_t r, int32_t paired) {
        return detail::RestorePaired(state_.stage, r, paired);
    }
    // The adaptive stage over filtered runs in place: a stereo frame's Y and X (Y first in every
    // block, `lastX` the X of the block before), or one channel with paired value 0.
    static void RestorePairedRun(CPredictorDecompress3950toCurrent& y,
                                 CPredictorDecompress3950toCurrent& x, int32_t* yValues,
                                 int32_t* xValues, int count, int32_t* lastX) {
        y.kernels_.paired(y.state_.stage, x.state_.stage, yValues, xValues, count, lastX);
    }
    // Two stereo frames' runs as RestorePairedRun restores each, in one loop where the level has
    // one; the predictors of both frames come from one stream, so they share the level's kernels.
    static void RestorePairedRuns(const PairedRun& a, const PairedRun& b,
                                  const CPredictorDecompress3950toCurrent& any) {
        any.kernels_.twoPaired(a, b);
    }
    // The run of RestorePairedRun as a unit for RestorePairedRuns.
    static PairedRun PairedRunOf(CPredictorDecompress3950toCurrent& y,
                                 CPredictorDecompress3950toCurrent& x, int32_t* yValues,
                                 int32_t* xValues, int count, int32_t* lastX) {
        return {&y.state_.stage, &x.state_.stage, yValues, xValues, count, lastX};
    }
    void RestoreAloneRun(int32_t* values, int count) {
        kernels_.alone(state_.stage, values, count);
    }
    int32_t ResetState() override;

  private:
    PredictorState3950toCurrent state_;
    const PredictorKernels& kernels_;
};

}  // namespace audiodec
