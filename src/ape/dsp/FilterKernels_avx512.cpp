#include <immintrin.h>

#include "ape/dsp/FilterKernels.h"
#include "ape/dsp/FilterRun.h"
#include "ape/dsp/FilterWindowRun256.h"
#include "ape/dsp/HorizontalSum.h"
#include "ape/dsp/SelectByOrder.h"

namespace audiodec {

namespace {

// Thirty-two taps a vector, with a sixteen-tap step for an order that is an odd multiple of 16.
// AVX-512 has no sign-by-sign instruction: the steps are negated by the mask trick for a positive
// residual, and the update is masked off entirely for a zero one. Order 0: the state's order.
template <int ORDER>
struct Kernel {
    int order;

    int32_t operator()(const int16_t* v, int16_t* c, const int16_t* s, int32_t residual) const {
        const int count = ORDER > 0 ? ORDER : order;
        const auto negate16 = static_cast<int16_t>(residual > 0 ? -1 : 0);
        const __mmask32 keep = residual != 0 ? 0xFFFFFFFFu : 0u;
        const __m512i negate = _mm512_set1_epi16(negate16);
        __m512i sum0 = _mm512_setzero_si512();
        __m512i sum1 = _mm512_setzero_si512();
        int k = 0;
        for (; k + 64 <= count; k += 64) {
            auto* cp = reinterpret_cast<__m512i*>(c + k);
            const __m512i c0 = _mm512_load_si512(cp);
            const __m512i c1 = _mm512_load_si512(cp + 1);
            sum0 = _mm512_add_epi32(sum0, _mm512_madd_epi16(_mm512_loadu_si512(v + k), c0));
            sum1 = _mm512_add_epi32(sum1, _mm512_madd_epi16(_mm512_loadu_si512(v + k + 32), c1));
            const __m512i s0 =
                _mm512_sub_epi16(_mm512_xor_si512(_mm512_loadu_si512(s + k), negate), negate);
            const __m512i s1 =
                _mm512_sub_epi16(_mm512_xor_si512(_mm512_loadu_si512(s + k + 32), negate), negate);
            _mm512_store_si512(cp, _mm512_mask_add_epi16(c0, keep, c0, s0));
            _mm512_store_si512(cp + 1, _mm512_mask_add_epi16(c1, keep, c1, s1));
        }
        if (k + 32 <= count) {
            auto* cp = reinterpret_cast<__m512i*>(c + k);
            const __m512i c0 = _mm512_load_si512(cp);
            sum0 = _mm512_add_epi32(sum0, _mm512_madd_epi16(_mm512_loadu_si512(v + k), c0));
            const __m512i s0 =
                _mm512_sub_epi16(_mm512_xor_si512(_mm512_loadu_si512(s + k), negate), negate);
            _mm512_store_si512(cp, _mm512_mask_add_epi16(c0, keep, c0, s0));
            k += 32;
        }
        const __m512i sum512 = _mm512_add_epi32(sum0, sum1);
        // Zero-masked extracts instead of casts: GCC 12's casts read an undefined value.
        __m256i sum = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, sum512, 0),
                                       _mm512_maskz_extracti64x4_epi64(0xFF, sum512, 1));
        if (k < count) {
            auto* cp = reinterpret_cast<__m256i*>(c + k);
            const __m256i c0 = _mm256_load_si256(cp);
            const __m256i n = _mm256_set1_epi16(negate16);
            sum = _mm256_add_epi32(
                sum,
                _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + k)), c0));
            const __m256i s0 = _mm256_sub_epi16(
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k)), n),
                n);
            _mm256_store_si256(cp, _mm256_mask_add_epi16(c0, static_cast<__mmask16>(keep), c0, s0));
        }
        return detail::HorizontalSum(sum);
    }
};

// The older part of a long filter in 512-bit steps (its length is a multiple of 32 here).
struct OlderPart512 {
    // Values a pass over the coefficients: each loads and stores them once for the group.
    static constexpr int GROUP = 4;

    template <int OLDER>
    static __m256i Run(const int16_t* values, const int16_t* steps, int16_t* coefficients,
                       int16_t direction) {
        static_assert(OLDER % 32 == 0);
        const __m512i negate = _mm512_set1_epi16(static_cast<int16_t>(direction < 0 ? -1 : 0));
        const __mmask32 keep = direction != 0 ? 0xFFFFFFFFu : 0u;
        auto* cp = reinterpret_cast<__m512i*>(coefficients);
        __m512i sum0 = _mm512_setzero_si512();
        __m512i sum1 = _mm512_setzero_si512();
        for (int k = 0; k < OLDER; k += 32) {
            const __m512i c = _mm512_load_si512(cp + k / 32);
            const __m512i v = _mm512_loadu_si512(values + k);
            if ((k / 32) % 2 == 0) {
                sum0 = _mm512_add_epi32(sum0, _mm512_madd_epi16(v, c));
            } else {
                sum1 = _mm512_add_epi32(sum1, _mm512_madd_epi16(v, c));
            }
            const __m512i st =
                _mm512_sub_epi16(_mm512_xor_si512(_mm512_loadu_si512(steps + k), negate), negate);
            _mm512_store_si512(cp + k / 32, _mm512_mask_add_epi16(c, keep, c, st));
        }
        return Fold(_mm512_add_epi32(sum0, sum1));
    }

    // GROUP values' older parts in one pass: each value's sum takes the coefficients as the values
    // before it moved them, still in a register, so that each coefficient vector is loaded and
    // stored once for the group (the stores bound this filter more than its loads). Each value's
    // windows are the one's before one entry on.
    template <int OLDER>
    static void RunGroup(const int16_t* values, const int16_t* steps, int16_t* coefficients,
                         const int16_t* directions, __m256i* sums) {
        static_assert(OLDER % 32 == 0);
        constexpr auto SIZE = static_cast<size_t>(GROUP);  // GCC warns of a signed bound
        __m512i negate[SIZE];
        __mmask32 keep[SIZE];
        __m512i sum[SIZE];
        for (int n = 0; n < GROUP; ++n) {
            negate[n] = _mm512_set1_epi16(static_cast<int16_t>(directions[n] < 0 ? -1 : 0));
            keep[n] = directions[n] != 0 ? 0xFFFFFFFFu : 0u;
            sum[n] = _mm512_setzero_si512();
        }
        auto* cp = reinterpret_cast<__m512i*>(coefficients);
        for (int k = 0; k < OLDER; k += 32) {
            __m512i c = _mm512_load_si512(cp + k / 32);
            for (int n = 0; n < GROUP; ++n) {
                const __m512i v = _mm512_loadu_si512(values + k + n);
                sum[n] = _mm512_add_epi32(sum[n], _mm512_madd_epi16(v, c));
                const __m512i st = _mm512_sub_epi16(
                    _mm512_xor_si512(_mm512_loadu_si512(steps + k + n), negate[n]), negate[n]);
                c = _mm512_mask_add_epi16(c, keep[n], c, st);
            }
            _mm512_store_si512(cp + k / 32, c);
        }
        for (int n = 0; n < GROUP; ++n) {
            sums[n] = Fold(sum[n]);
        }
    }

  private:
    // Zero-masked extracts instead of casts: GCC 12's casts read an undefined value.
    static __m256i Fold(__m512i sum) {
        return _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, sum, 0),
                                _mm512_maskz_extracti64x4_epi64(0xFF, sum, 1));
    }
};

// As the AVX2 form, with the older part of the long filters in 512-bit steps; the 1280-tap one
// keeps its newest 32 values in registers too (2 % faster at level 5000 than the plain loop).
struct Avx512 {
    template <int ORDER>
    static void Run(SignLMSState& state, int32_t* values, int count) {
        if constexpr (ORDER == 16 || ORDER == 32 || ORDER == 64) {
            detail::RunWindowed256<ORDER>(state, values, count);
        } else if constexpr (ORDER == 256 || ORDER == 1280) {
            detail::RunTopWindowed256<ORDER, OlderPart512>(state, values, count);
        } else {
            detail::Run(state, values, count, Kernel<ORDER>{state.order});
        }
    }
};

}  // namespace

RestoreRunFn RestoreRunAvx512(int order) {
    return detail::SelectByOrder<Avx512>(order);
}

// Thirty-two registers hold the windows of two filters of up to 64 taps.
RestorePairFn RestorePairAvx512(int order) {
    switch (order) {
        case 16:
            return detail::RunWindowedPair256<16>;
        case 32:
            return detail::RunWindowedPair256<32>;
        case 64:
            return detail::RunWindowedPair256<64>;
        default:
            return nullptr;
    }
}

}  // namespace audiodec
