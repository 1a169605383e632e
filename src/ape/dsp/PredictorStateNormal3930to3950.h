#pragma once

#include <cstdint>

#include "ape/dsp/CSlidingWindow.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/dsp/StageFilters.h"
#include "ape/format/WrapArithmetic.h"

namespace audiodec {

// What one channel of the predictor of file versions 3930 to 3949 carries through a frame: up to
// two filter stages, four adaptive weights over the channel's own past and the output stage's
// last value. The decoder's restore and the encoder's inverse move it the two ways.
class PredictorStateNormal3930to3950 {
  public:
    // Throws CodecError(ERR_UNSUPPORTED) for a compression level other than 1000 to 4000.
    PredictorStateNormal3930to3950(int compressionLevel, int version, CpuLevel level);

    // The start of a frame.
    void Reset();

    // The next value before the output stage, less its residual: from the four values before it.
    int32_t Predict() const {
        const int32_t* w = values_.Current();
        const int32_t p1 = w[-1];
        const int32_t p2 = w[-2];
        const int32_t p3 = w[-3];
        const int32_t p4 = w[-4];
        int32_t sum = WrapMul(weights_[0], p1);
        sum = WrapAdd(sum, WrapMul(weights_[1], WrapSub(p1, p2)));
        sum = WrapAdd(sum, WrapMul(weights_[2], WrapSub(p2, p3)));
        sum = WrapAdd(sum, WrapMul(weights_[3], WrapSub(p3, p4)));
        return sum >> 9;
    }

    // Moves the weights by the signs of the prediction's terms, toward residual r's sign.
    void Adapt(int32_t r) {
        if (r == 0) {
            return;
        }
        const int32_t* w = values_.Current();
        const int32_t terms[4] = {w[-1], WrapSub(w[-1], w[-2]), WrapSub(w[-2], w[-3]),
                                  WrapSub(w[-3], w[-4])};
        for (int i = 0; i < 4; ++i) {
            const int32_t s = terms[i] < 0 ? -1 : 1;
            weights_[i] = r > 0 ? WrapAdd(weights_[i], s) : WrapSub(weights_[i], s);
        }
    }

    // Keeps the value before the output stage and the one after it for the next value.
    void Keep(int32_t value, int32_t out) {
        values_[0] = value;
        values_.Advance();
        previousOutput_ = out;
    }

    int32_t PreviousOutput() const { return previousOutput_; }
    StageFilters<2>& Filters() { return filters_; }

  private:
    StageFilters<2> filters_;
    CSlidingWindow<int32_t> values_;
    int32_t weights_[4] = {};
    int32_t previousOutput_ = 0;
};

}  // namespace audiodec
