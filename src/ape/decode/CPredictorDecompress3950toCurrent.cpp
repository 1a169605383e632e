#include "ape/decode/CPredictorDecompress3950toCurrent.h"

#include <new>

#include "ape/decode/WrapArithmetic.h"

namespace audiodec {

namespace {

// Negated sign: the weights move against the sign of their term when the residual is positive.
inline int32_t NegatedSign(int32_t x) {
    return x > 0 ? -1 : (x < 0 ? 1 : 0);
}

inline int32_t OutputStage(int32_t previous) {
    return WrapMul(previous, 31) >> 5;
}

}  // namespace

CPredictorDecompress3950toCurrent::CPredictorDecompress3950toCurrent(int compressionLevel,
                                                                     int version, CpuLevel level) {
    switch (compressionLevel) {
        case 1000:
            break;
        case 2000:
            stageFilters_.Add(0, 16, 11, version, level);
            break;
        case 3000:
            stageFilters_.Add(0, 64, 11, version, level);
            break;
        case 4000:
            stageFilters_.Add(0, 256, 13, version, level);
            stageFilters_.Add(1, 32, 10, version, level);
            break;
        case 5000:
            // The strongest level always uses the magnitude-scaled step rule.
            stageFilters_.Add(0, 1280, 15, 3990, level);
            stageFilters_.Add(1, 256, 13, 3990, level);
            stageFilters_.Add(2, 16, 11, 3990, level);
            break;
        default:
            throw 1;
    }
    if (ownWindow_.Allocate(512, 8) != 0 || pairedWindow_.Allocate(512, 8) != 0 ||
        ownSignWindow_.Allocate(512, 8) != 0 || pairedSignWindow_.Allocate(512, 8) != 0) {
        throw std::bad_alloc();
    }
}

int32_t CPredictorDecompress3950toCurrent::ResetState() {
    stageFilters_.Reset();
    ownWindow_.Clear();
    pairedWindow_.Clear();
    ownSignWindow_.Clear();
    pairedSignWindow_.Clear();
    ownWeights_[0] = 360;
    ownWeights_[1] = 317;
    ownWeights_[2] = -109;
    ownWeights_[3] = 98;
    for (int32_t& w : pairedWeights_) {
        w = 0;
    }
    previousOutput_ = 0;
    previousPairedInput_ = 0;
    previousOwnValue_ = 0;
    return 0;
}

// Moves the previous value and the paired input into the windows (ageing the newest entries into
// first differences) and returns the prediction of this call.
inline int32_t CPredictorDecompress3950toCurrent::PrepareAndPredict(int32_t paired) {
    int32_t* own = ownWindow_.Current();
    own[0] = previousOwnValue_;
    own[-1] = WrapSub(own[0], own[-1]);

    int32_t* pw = pairedWindow_.Current();
    pw[0] = WrapSub(paired, OutputStage(previousPairedInput_));
    previousPairedInput_ = paired;
    pw[-1] = WrapSub(pw[0], pw[-1]);

    int32_t ownSum = WrapMul(ownWeights_[0], own[0]);
    ownSum = WrapAdd(ownSum, WrapMul(ownWeights_[1], own[-1]));
    ownSum = WrapAdd(ownSum, WrapMul(ownWeights_[2], own[-2]));
    ownSum = WrapAdd(ownSum, WrapMul(ownWeights_[3], own[-3]));
    int32_t pairedSum = 0;
    for (int i = 0; i < 5; ++i) {
        pairedSum = WrapAdd(pairedSum, WrapMul(pairedWeights_[i], pw[-i]));
    }
    return WrapAdd(ownSum, pairedSum >> 1) >> 10;
}

inline void CPredictorDecompress3950toCurrent::Finish(int32_t r, int32_t value, int32_t out) {
    int32_t* own = ownWindow_.Current();
    int32_t* pw = pairedWindow_.Current();
    int32_t* ownSign = ownSignWindow_.Current();
    int32_t* pairedSign = pairedSignWindow_.Current();
    ownSign[0] = NegatedSign(own[0]);
    ownSign[-1] = NegatedSign(own[-1]);
    pairedSign[0] = NegatedSign(pw[0]);
    pairedSign[-1] = NegatedSign(pw[-1]);
    if (r > 0) {
        for (int i = 0; i < 4; ++i) {
            ownWeights_[i] = WrapSub(ownWeights_[i], ownSign[-i]);
        }
        for (int i = 0; i < 5; ++i) {
            pairedWeights_[i] = WrapSub(pairedWeights_[i], pairedSign[-i]);
        }
    } else if (r < 0) {
        for (int i = 0; i < 4; ++i) {
            ownWeights_[i] = WrapAdd(ownWeights_[i], ownSign[-i]);
        }
        for (int i = 0; i < 5; ++i) {
            pairedWeights_[i] = WrapAdd(pairedWeights_[i], pairedSign[-i]);
        }
    }
    previousOutput_ = out;
    previousOwnValue_ = value;
    ownWindow_.Advance();
    pairedWindow_.Advance();
    ownSignWindow_.Advance();
    pairedSignWindow_.Advance();
}

int32_t CPredictorDecompress3950toCurrent::RestoreValue(int32_t residual, int32_t paired) {
    const int32_t r = stageFilters_.Restore(residual);
    const int32_t value = WrapAdd(r, PrepareAndPredict(paired));
    const int32_t out = WrapAdd(value, OutputStage(previousOutput_));
    Finish(r, value, out);
    return out;
}

int32_t CPredictorDecompress3950toCurrent::CompressValue(int32_t value, int32_t paired) {
    const int32_t stageValue = WrapSub(value, OutputStage(previousOutput_));
    const int32_t r = WrapSub(stageValue, PrepareAndPredict(paired));
    Finish(r, stageValue, value);
    return stageFilters_.Compress(r);
}

}  // namespace audiodec
