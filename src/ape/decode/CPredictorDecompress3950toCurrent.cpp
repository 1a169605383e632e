/*
 * Sets up the predictor's state and picks its run kernels once, from the CPU level; ResetState
 * restarts that state and always returns 0.
 */
#include "ape/decode/CPredictorDecompress3950toCurrent.h"

namespace audiodec {

CPredictorDecompress3950toCurrent::CPredictorDecompress3950toCurrent(int compressionLevel,
                                                                     int version, CpuLevel level)
    : state_(compressionLevel, version, level), kernels_(PredictorKernelsFor(level)) {}

int32_t CPredictorDecompress3950toCurrent::ResetState() {
    state_.Reset();
    return 0;
}

}  // namespace audiodec
