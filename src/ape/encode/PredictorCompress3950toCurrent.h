#pragma once

#include <cstdint>

#include "ape/decode/CPredictorDecompress3950toCurrent.h"
#include "ape/dsp/CompressKernels.h"
#include "ape/dsp/CpuLevel.h"

namespace audiodec {

// The encoder's side of the 3950-and-later predictor: the channel value in, the residual out,
// with exactly the state changes restoring that residual makes.
class PredictorCompress3950toCurrent final : public CPredictorDecompress3950toCurrent {
  public:
    // Throws CodecError(ERR_UNSUPPORTED) for a compression level other than 1000 to 5000.
    PredictorCompress3950toCurrent(int compressionLevel, int version,
                                   CpuLevel level = DetectCpuLevel());

    int32_t CompressValue(int32_t value, int32_t paired);

  private:
    const CompressKernels& kernels_;
};

}  // namespace audiodec
