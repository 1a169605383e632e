/*
 * Restores a value in two additions, the adaptive prediction and then the output stage, with every
 * sum wrapping. The state carries the history from one call to the next, so values must arrive in
 * stream order.
 */
#include "ape/decode/CPredictorDecompressNormal3930to3950.h"

#include "ape/dsp/OutputStage.h"
#include "ape/format/WrapArithmetic.h"

namespace audiodec {

CPredictorDecompressNormal3930to3950::CPredictorDecompressNormal3930to3950(int compressionLevel,
                                                                           int version,
                                                                           CpuLevel level)
    : state_(compressionLevel, version, level) {}

int32_t CPredictorDecompressNormal3930to3950::ResetState() {
    state_.Reset();
    return 0;
}

int32_t CPredictorDecompressNormal3930to3950::RestoreValue(int32_t residual, int32_t paired) {
    return Restore(residual, paired);
}

int32_t CPredictorDecompressNormal3930to3950::RestoreFiltered(int32_t r, int32_t /*paired*/) {
    const int32_t value = WrapAdd(r, state_.Predict());
    // Adaptation takes the residual, not the restored value, and runs before Keep hands the state
    // this call's results.
    state_.Adapt(r);
    const int32_t out = WrapAdd(value, detail::OutputStage(state_.PreviousOutput()));
    state_.Keep(value, out);
    return out;
}

}  // namespace audiodec
