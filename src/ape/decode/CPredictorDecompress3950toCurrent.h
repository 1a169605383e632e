#pragma once

#include <cstdint>

#include "ape/decode/CSlidingWindow.h"
#include "ape/decode/CpuLevel.h"
#include "ape/decode/IPredictorDecompress.h"
#include "ape/decode/StageFilters.h"

namespace audiodec {

// The predictor of file versions 3950 and later: up to three filter stages, four adaptive weights
// over the channel's own past and five over the paired channel, and the output stage.
class CPredictorDecompress3950toCurrent final : public IPredictorDecompress {
  public:
    // Throws the integer 1 for a compression level other than 1000 to 5000.
    CPredictorDecompress3950toCurrent(int compressionLevel, int version,
                                      CpuLevel level = DetectCpuLevel());

    int32_t RestoreValue(int32_t residual, int32_t paired) override;
    int32_t ResetState() override;
    // The encoder's inverse: the channel value in, the residual out.
    int32_t CompressValue(int32_t value, int32_t paired);

  private:
    int32_t PrepareAndPredict(int32_t paired);
    void Finish(int32_t r, int32_t value, int32_t out);

    int32_t ownWeights_[4] = {};
    int32_t pairedWeights_[5] = {};
    CSlidingWindow<int32_t> ownWindow_;
    CSlidingWindow<int32_t> pairedWindow_;
    CSlidingWindow<int32_t> ownSignWindow_;
    CSlidingWindow<int32_t> pairedSignWindow_;
    int32_t previousOutput_ = 0;
    int32_t previousPairedInput_ = 0;
    int32_t previousOwnValue_ = 0;
    StageFilters<3> stageFilters_;
};

}  // namespace audiodec
