#pragma once

#include <cstdint>

#include "ape/dsp/CompressKernels.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/dsp/PredictorState3950toCurrent.h"

namespace audiodec {

// The encoder's side of the 3950-and-later predictor: the channel value in, the residual out,
// with exactly the state changes restoring that residual makes.
class PredictorCompress3950toCurrent final {
  public:
    // Throws CodecError(ERR_UNSUPPORTED) for a compression level other than 1000 to 5000.
    PredictorCompress3950toCurrent(int compressionLevel, int version,
                                   CpuLevel level = DetectCpuLevel());

    int32_t CompressValue(int32_t value, int32_t paired);
    // Starts a frame, as the decoder's ResetState does.
    void ResetState() { state_.Reset(); }

  private:
    PredictorState3950toCurrent state_;
    const CompressKernels& kernels_;
};

}  // namespace audiodec
