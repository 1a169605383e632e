#pragma once

#include <cstdint>

#include "ape/dsp/CpuLevel.h"
#include "ape/dsp/PairedStage.h"
#include "ape/dsp/StageFilters.h"

namespace audiodec {

// What one channel of the predictor of file versions 3950 and later carries through a frame: up
// to three filter stages and the adaptive stage over its own past and the paired channel's. The
// decoder's restore and the encoder's inverse move it the two ways.
struct PredictorState3950toCurrent {
    // Throws CodecError(ERR_UNSUPPORTED) for a compression level other than 1000 to 5000.
    PredictorState3950toCurrent(int compressionLevel, int version, CpuLevel level);

    // The start of a frame.
    void Reset() {
        filters.Reset();
        stage.Reset();
    }

    StageFilters<3> filters;
    PairedStageState stage{};
};

}  // namespace audiodec
