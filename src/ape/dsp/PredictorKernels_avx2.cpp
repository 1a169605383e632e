#include <immintrin.h>

#include <initializer_list>

#include "ape/dsp/PredictorKernels.h"

namespace audiodec {

namespace {

// One channel's state in registers: the own terms and weights in one vector each, the paired
// terms and weights 1 to 4 in another pair, and term and weight 0 of the paired side, the only
// ones that wait for the paired value, apart. The products of everything else are summed while
// the paired value is still being restored, so the chain from one channel to the other stays
// that of the plain form: a subtraction, two products and the shifts.
struct Channel {
    __m128i ownTerms;
    __m128i pairedTerms;  // terms 1 to 4
    __m128i ownWeights;
    __m128i pairedWeights;  // weights 1 to 4
    int32_t pairedTerm0;
    int32_t pairedWeight0;
    int32_t previousOutput;
    int32_t previousPairedInput;
    int32_t previousOwnValue;
};

Channel Load(const PairedStageState& s) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.ownTerms)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.pairedTerms + 1)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.ownWeights)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.pairedWeights + 1)),
            s.pairedTerms[0],
            s.pairedWeights[0],
            s.previousOutput,
            s.previousPairedInput,
            s.previousOwnValue};
}

void Store(const Channel& c, PairedStageState& s) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.ownTerms), c.ownTerms);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.pairedTerms + 1), c.pairedTerms);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.ownWeights), c.ownWeights);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.pairedWeights + 1), c.pairedWeights);
    s.pairedTerms[0] = c.pairedTerm0;
    s.pairedWeights[0] = c.pairedWeight0;
    s.previousOutput = c.previousOutput;
    s.previousPairedInput = c.previousPairedInput;
    s.previousOwnValue = c.previousOwnValue;
}

// Products and sums wrap in 32-bit lanes, as the plain form's do; vpsignd turns a weight's step
// (the term's sign) by the residual's sign, zero for a zero residual or term.
inline int32_t Step(Channel& c, int32_t r, int32_t paired) {
    // The own terms: [v, v - o0, o1, o2] from the previous value v and the terms before.
    const __m128i v =
        _mm_shuffle_epi32(_mm_cvtsi32_si128(c.previousOwnValue), _MM_SHUFFLE(1, 1, 0, 0));
    const __m128i ownTerms = _mm_add_epi32(
        v, _mm_sign_epi32(_mm_slli_si128(c.ownTerms, 4), _mm_setr_epi32(1, -1, 1, 1)));
    // Paired terms 2 to 4 are terms 1 to 3 before; lane 0 waits for the paired value.
    const __m128i olderPaired = _mm_slli_si128(c.pairedTerms, 4);
    const __m128i products = _mm_hadd_epi32(_mm_mullo_epi32(c.ownWeights, ownTerms),
                                            _mm_mullo_epi32(c.pairedWeights, olderPaired));
    const __m128i sums = _mm_hadd_epi32(products, products);
    const int32_t ownSum = _mm_cvtsi128_si32(sums);
    const int32_t olderPairedSum = _mm_extract_epi32(sums, 1);
    const int32_t weight1 = _mm_cvtsi128_si32(c.pairedWeights);

    const int32_t f = WrapSub(paired, detail::OutputStage(c.previousPairedInput));
    const int32_t term1 = WrapSub(f, c.pairedTerm0);
    const int32_t pairedSum =
        WrapAdd(olderPairedSum, WrapAdd(WrapMul(c.pairedWeight0, f), WrapMul(weight1, term1)));
    const int32_t value = WrapAdd(r, WrapAdd(ownSum, pairedSum >> 1) >> 10);
    const int32_t out = WrapAdd(value, detail::OutputStage(c.previousOutput));

    const __m128i pairedTerms = _mm_or_si128(olderPaired, _mm_cvtsi32_si128(term1));
    const __m128i direction = _mm_set1_epi32(r);
    const __m128i one = _mm_set1_epi32(1);
    c.ownWeights =
        _mm_add_epi32(c.ownWeights, _mm_sign_epi32(_mm_sign_epi32(one, ownTerms), direction));
    c.pairedWeights =
        _mm_add_epi32(c.pairedWeights, _mm_sign_epi32(_mm_sign_epi32(one, pairedTerms), direction));
    c.pairedWeight0 = WrapAdd(c.pairedWeight0, detail::NegatedSign(f) * detail::NegatedSign(r));
    c.ownTerms = ownTerms;
    c.pairedTerms = pairedTerms;
    c.pairedTerm0 = f;
    c.previousPairedInput = paired;
    c.previousOutput = out;
    c.previousOwnValue = value;
    return out;
}

}  // namespace

void PairedRunAvx2(PairedStageState& y, PairedStageState& x, int32_t* yValues, int32_t* xValues,
                   int count, int32_t* lastX) {
    Channel cy = Load(y);
    Channel cx = Load(x);
    int32_t last = *lastX;
    for (int i = 0; i < count; ++i) {
        const int32_t outY = Step(cy, yValues[i], last);
        yValues[i] = outY;
        last = Step(cx, xValues[i], outY);
        xValues[i] = last;
    }
    Store(cy, y);
    Store(cx, x);
    *lastX = last;
}

// The two frames' steps alternate, so each frame's chain runs while the other's waits.
void TwoPairedRunsAvx2(const PairedRun& a, const PairedRun& b) {
    Channel ay = Load(*a.y);
    Channel ax = Load(*a.x);
    Channel by = Load(*b.y);
    Channel bx = Load(*b.x);
    int32_t lastA = *a.lastX;
    int32_t lastB = *b.lastX;
    const int common = a.count < b.count ? a.count : b.count;
    for (int i = 0; i < common; ++i) {
        const int32_t outAY = Step(ay, a.yValues[i], lastA);
        const int32_t outBY = Step(by, b.yValues[i], lastB);
        a.yValues[i] = outAY;
        b.yValues[i] = outBY;
        lastA = Step(ax, a.xValues[i], outAY);
        lastB = Step(bx, b.xValues[i], outBY);
        a.xValues[i] = lastA;
        b.xValues[i] = lastB;
    }
    Store(ay, *a.y);
    Store(ax, *a.x);
    Store(by, *b.y);
    Store(bx, *b.x);
    *a.lastX = lastA;
    *b.lastX = lastB;
    // The longer run's rest alone.
    for (const PairedRun* run : {&a, &b}) {
        if (run->count > common) {
            PairedRunAvx2(*run->y, *run->x, run->yValues + common, run->xValues + common,
                          run->count - common, run->lastX);
        }
    }
}

}  // namespace audiodec
