#pragma once

#include <cstdint>

#include "ape/decode/CPredictorDecompressNormal3930to3950.h"
#include "ape/dsp/CompressKernels.h"
#include "ape/dsp/CpuLevel.h"

namespace audiodec {

// The encoder's side of the 3930-3949 predictor: the channel value in, the residual out, with
// exactly the state changes restoring that residual makes.
class PredictorCompressNormal3930to3950 final : public CPredictorDecompressNormal3930to3950 {
  public:
    // Throws CodecError(ERR_UNSUPPORTED) for a compression level other than 1000 to 4000.
    PredictorCompressNormal3930to3950(int compressionLevel, int version,
                                      CpuLevel level = DetectCpuLevel());

    int32_t CompressValue(int32_t value, int32_t paired);

  private:
    const CompressKernels& kernels_;
};

}  // namespace audiodec
