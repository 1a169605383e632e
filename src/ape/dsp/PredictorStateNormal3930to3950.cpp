/*
 * Builds and resets one channel's predictor state for the older file versions. The constructor
 * leaves the four weights at zero, so Reset must run before the first Predict, and again whenever
 * a frame starts.
 */
#include "ape/dsp/PredictorStateNormal3930to3950.h"

#include <new>

#include "io/ErrorCodes.h"

namespace audiodec {

PredictorStateNormal3930to3950::PredictorStateNormal3930to3950(int compressionLevel, int version,
                                                               CpuLevel level) {
    if (!filters_.AddCommonLevel(compressionLevel, version, level)) {
        throw CodecError(ERR_UNSUPPORTED);
    }
    if (values_.Allocate(512, 8) != 0) {
        throw std::bad_alloc();
    }
}

void PredictorStateNormal3930to3950::Reset() {
    filters_.Reset();
    values_.Clear();
    weights_[0] = 360;
    weights_[1] = 317;
    weights_[2] = -109;
    weights_[3] = 98;
    previousOutput_ = 0;
}

}  // namespace audiodec
