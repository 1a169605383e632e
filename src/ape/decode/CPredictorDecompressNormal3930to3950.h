#pragma once

#include <cstdint>

#include "ape/decode/CSlidingWindow.h"
#include "ape/decode/CpuLevel.h"
#include "ape/decode/IPredictorDecompress.h"
#include "ape/decode/StageFilters.h"

namespace audiodec {

// The predictor of file versions 3930 to 3949: up to two filter stages, four adaptive weights
// over the channel's own past, and the first-order output stage.
class CPredictorDecompressNormal3930to3950 final : public IPredictorDecompress {
  public:
    // Throws CodecError(ERR_UNSUPPORTED) for a compression level other than 1000 to 4000.
    CPredictorDecompressNormal3930to3950(int compressionLevel, int version,
                                         CpuLevel level = DetectCpuLevel());

    int32_t RestoreValue(int32_t residual, int32_t paired) override;
    // A direct call for the frame decoder's inner loop (the class is final).
    int32_t Restore(int32_t residual, int32_t paired) {
        return CPredictorDecompressNormal3930to3950::RestoreValue(residual, paired);
    }
    int32_t ResetState() override;
    // The encoder's inverse: the channel value in, the residual out.
    int32_t CompressValue(int32_t value, int32_t paired);

  private:
    int32_t Predict() const;
    void Adapt(int32_t r);

    CSlidingWindow<int32_t> valueWindow_;
    int32_t weights_[4] = {};
    int32_t previousOutput_ = 0;
    StageFilters<2> stageFilters_;
};

}  // namespace audiodec
