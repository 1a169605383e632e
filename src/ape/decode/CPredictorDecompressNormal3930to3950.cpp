#include "ape/decode/CPredictorDecompressNormal3930to3950.h"

#include <new>

#include "ape/format/WrapArithmetic.h"
#include "engine/ErrorCode.h"

namespace audiodec {

namespace {

inline int32_t SignOrPositive(int32_t x) {
    return x < 0 ? -1 : 1;
}

}  // namespace

CPredictorDecompressNormal3930to3950::CPredictorDecompressNormal3930to3950(int compressionLevel,
                                                                           int version,
                                                                           CpuLevel level) {
    if (!stageFilters_.AddCommonLevel(compressionLevel, version, level)) {
        throw CodecError(ERR_UNSUPPORTED);
    }
    if (valueWindow_.Allocate(512, 8) != 0) {
        throw std::bad_alloc();
    }
}

int32_t CPredictorDecompressNormal3930to3950::ResetState() {
    stageFilters_.Reset();
    valueWindow_.Clear();
    weights_[0] = 360;
    weights_[1] = 317;
    weights_[2] = -109;
    weights_[3] = 98;
    previousOutput_ = 0;
    return 0;
}

int32_t CPredictorDecompressNormal3930to3950::Predict() const {
    const int32_t* w = valueWindow_.Current();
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

void CPredictorDecompressNormal3930to3950::Adapt(int32_t r) {
    if (r == 0) {
        return;
    }
    const int32_t* w = valueWindow_.Current();
    const int32_t terms[4] = {w[-1], WrapSub(w[-1], w[-2]), WrapSub(w[-2], w[-3]),
                              WrapSub(w[-3], w[-4])};
    for (int i = 0; i < 4; ++i) {
        const int32_t s = SignOrPositive(terms[i]);
        weights_[i] = r > 0 ? WrapAdd(weights_[i], s) : WrapSub(weights_[i], s);
    }
}

int32_t CPredictorDecompressNormal3930to3950::RestoreValue(int32_t residual, int32_t paired) {
    return Restore(residual, paired);
}

int32_t CPredictorDecompressNormal3930to3950::RestoreFiltered(int32_t r, int32_t /*paired*/) {
    const int32_t value = WrapAdd(r, Predict());
    Adapt(r);
    valueWindow_[0] = value;
    const int32_t out = WrapAdd(value, detail::OutputStage(previousOutput_));
    previousOutput_ = out;
    valueWindow_.Advance();
    return out;
}

}  // namespace audiodec
