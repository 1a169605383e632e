#pragma once

#include <cstdint>

#include "ape/dsp/CompressKernels.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/dsp/PredictorStateNormal3930to3950.h"

namespace audiodec {

// The encoder's side of the 3930-3949 predictor: the channel value in, the residual out, with
// exactly the state changes restoring that residual makes.
class PredictorCompressNormal3930to3950 final {
  public:
    // Throws CodecError(ERR_UNSUPPORTED) for a compression level other than 1000 to 4000.
    PredictorCompressNormal3930to3950(int compressionLevel, int version,
                                      CpuLevel level = DetectCpuLevel());

    int32_t CompressValue(int32_t value, int32_t paired);
    // Starts a frame, as the decoder's ResetState does.
    void ResetState() { state_.Reset(); }

  private:
    PredictorStateNormal3930to3950 state_;
    const CompressKernels& kernels_;
};

}  // namespace audiodec
