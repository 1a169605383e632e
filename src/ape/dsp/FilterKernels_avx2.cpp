#include <immintrin.h>

#include "ape/dsp/FilterKernels.h"
#include "ape/dsp/FilterRun.h"
#include "ape/dsp/FilterWindowRun256.h"
#include "ape/dsp/HorizontalSum.h"
#include "ape/dsp/SelectByOrder.h"

namespace audiodec {

namespace {

// As the SSE2 kernel, sixteen taps a vector; vpsignw turns the steps by the residual's sign in
// one step (negated for a positive residual, zero for zero). Order 0: the state's order.
template <int ORDER>
struct Kernel {
    int order;

    int32_t operator()(const int16_t* v, int16_t* c, const int16_t* s, int32_t residual) const {
        const int count = ORDER > 0 ? ORDER : order;
        const __m256i direction =
            _mm256_set1_epi16(static_cast<int16_t>((residual < 0) - (residual > 0)));
        __m256i sum0 = _mm256_setzero_si256();
        __m256i sum1 = _mm256_setzero_si256();
        int k = 0;
        for (; k + 32 <= count; k += 32) {
            auto* cp = reinterpret_cast<__m256i*>(c + k);
            const auto* vp = reinterpret_cast<const __m256i*>(v + k);
            const auto* sp = reinterpret_cast<const __m256i*>(s + k);
            const __m256i c0 = _mm256_load_si256(cp);
            const __m256i c1 = _mm256_load_si256(cp + 1);
            sum0 = _mm256_add_epi32(sum0, _mm256_madd_epi16(_mm256_loadu_si256(vp), c0));
            sum1 = _mm256_add_epi32(sum1, _mm256_madd_epi16(_mm256_loadu_si256(vp + 1), c1));
            _mm256_store_si256(
                cp, _mm256_add_epi16(c0, _mm256_sign_epi16(_mm256_loadu_si256(sp), direction)));
            _mm256_store_si256(
                cp + 1,
                _mm256_add_epi16(c1, _mm256_sign_epi16(_mm256_loadu_si256(sp + 1), direction)));
        }
        if (k < count) {
            auto* cp = reinterpret_cast<__m256i*>(c + k);
            const __m256i c0 = _mm256_load_si256(cp);
            sum0 = _mm256_add_epi32(
                sum0,
                _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + k)), c0));
            _mm256_store_si256(
                cp, _mm256_add_epi16(
                        c0, _mm256_sign_epi16(
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k)),
                                direction)));
        }
        return detail::HorizontalSum(_mm256_add_epi32(sum0, sum1));
    }
};

// The short filters keep their windows in registers, 256 taps the newest 32 of them.
struct Avx2 {
    template <int ORDER>
    static void Run(SignLMSState& state, int32_t* values, int count) {
        if constexpr (ORDER == 16 || ORDER == 32 || ORDER == 64) {
            detail::RunWindowed256<ORDER>(state, values, count);
        } else if constexpr (ORDER == 256) {
            detail::RunTopWindowed256<ORDER>(state, values, count);
        } else {
            detail::Run(state, values, count, Kernel<ORDER>{state.order});
        }
    }
};

}  // namespace

RestoreRunFn RestoreRunAvx2(int order) {
    return detail::SelectByOrder<Avx2>(order);
}

// Two filters of 64 taps spill some of their sixteen registers and still gain (8 % at level 3000).
RestorePairFn RestorePairAvx2(int order) {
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
