#pragma once

#include <cstdint>

#include "ape/dsp/OutputStage.h"
#include "ape/format/WrapArithmetic.h"

namespace audiodec {

// The adaptive stage of one channel of the 3950-and-later predictor, after its filters. Only
// the newest entries of its histories are ever read, so they are kept as the terms of the latest
// prediction: the own terms P(n-1), P(n-1) - P(n-2), P(n-2) - P(n-3), P(n-3) - P(n-4) of the
// values before the output stage, and the paired terms F(n), F(n) - F(n-1), ... F(n-3) - F(n-4)
// of the differenced paired input. The stored signs of the histories are those of the terms, so
// they are not kept apart.
struct PairedStageState {
    int32_t ownTerms[4];
    int32_t pairedTerms[5];
    int32_t ownWeights[4];
    int32_t pairedWeights[5];
    int32_t previousOutput;
    int32_t previousPairedInput;
    int32_t previousOwnValue;

    void Reset() {
        *this = PairedStageState{};
        ownWeights[0] = 360;
        ownWeights[1] = 317;
        ownWeights[2] = -109;
        ownWeights[3] = 98;
    }
};

namespace detail {

// -1, 0 or 1 for a positive, zero or negative x.
inline int32_t NegatedSign(int32_t x) {
    return static_cast<int32_t>(x < 0) - static_cast<int32_t>(x > 0);
}

// Moves the terms on by one value and returns the prediction of this value.
inline int32_t PredictPaired(PairedStageState& s, int32_t paired) {
    const int32_t f = WrapSub(paired, OutputStage(s.previousPairedInput));
    s.previousPairedInput = paired;
    int32_t* own = s.ownTerms;
    own[3] = own[2];
    own[2] = own[1];
    own[1] = WrapSub(s.previousOwnValue, own[0]);
    own[0] = s.previousOwnValue;
    int32_t* pt = s.pairedTerms;
    pt[4] = pt[3];
    pt[3] = pt[2];
    pt[2] = pt[1];
    pt[1] = WrapSub(f, pt[0]);
    pt[0] = f;
    const int32_t* ow = s.ownWeights;
    const int32_t* pw = s.pairedWeights;
    // The sums wrap, so any order of the additions gives the same bits: the older terms first,
    // the two that depend on the paired value last, to keep the chain from it short.
    int32_t ownSum = WrapAdd(WrapMul(ow[2], own[2]), WrapMul(ow[3], own[3]));
    ownSum = WrapAdd(ownSum, WrapAdd(WrapMul(ow[0], own[0]), WrapMul(ow[1], own[1])));
    int32_t pairedSum =
        WrapAdd(WrapMul(pw[2], pt[2]), WrapAdd(WrapMul(pw[3], pt[3]), WrapMul(pw[4], pt[4])));
    pairedSum = WrapAdd(pairedSum, WrapAdd(WrapMul(pw[0], pt[0]), WrapMul(pw[1], pt[1])));
    return WrapAdd(ownSum, pairedSum >> 1) >> 10;
}

// Adapts the weights to the residual r of the value just predicted and keeps the value and the
// output for the next one.
inline void FinishPaired(PairedStageState& s, int32_t r, int32_t value, int32_t out) {
    // A positive residual subtracts the negated signs, a negative one adds them, zero leaves the
    // weights; without a branch, as the residual's sign is anyone's guess.
    const int32_t m = static_cast<int32_t>(r < 0) - static_cast<int32_t>(r > 0);
    for (int i = 0; i < 4; ++i) {
        s.ownWeights[i] = WrapAdd(s.ownWeights[i], NegatedSign(s.ownTerms[i]) * m);
    }
    for (int i = 0; i < 5; ++i) {
        s.pairedWeights[i] = WrapAdd(s.pairedWeights[i], NegatedSign(s.pairedTerms[i]) * m);
    }
    s.previousOutput = out;
    s.previousOwnValue = value;
}

inline int32_t RestorePaired(PairedStageState& s, int32_t r, int32_t paired) {
    const int32_t value = WrapAdd(r, PredictPaired(s, paired));
    const int32_t out = WrapAdd(value, OutputStage(s.previousOutput));
    FinishPaired(s, r, value, out);
    return out;
}

}  // namespace detail

}  // namespace audiodec
