#include <emmintrin.h>

#include "ape/dsp/FilterKernels.h"
#include "ape/dsp/FilterRun.h"
#include "ape/dsp/HorizontalSum.h"
#include "ape/dsp/SelectByOrder.h"

namespace audiodec {

namespace {

// madd sums two 16x16 products per 32-bit lane; a pair of -32768 * -32768 products wraps, which
// is exactly the modulo 2^32 sum the format asks for. The steps are turned once per value:
// negated for a positive residual ((s XOR -1) - -1 is -s), zeroed for a zero one.
// Order 0 stands for the state's order, known only at run time.
template <int ORDER>
struct Kernel {
    int order;

    int32_t operator()(const int16_t* v, int16_t* c, const int16_t* s, int32_t residual) const {
        const int count = ORDER > 0 ? ORDER : order;
        const __m128i negate = _mm_set1_epi16(static_cast<int16_t>(residual > 0 ? -1 : 0));
        const __m128i keep = _mm_set1_epi16(static_cast<int16_t>(residual != 0 ? -1 : 0));
        __m128i sum0 = _mm_setzero_si128();
        __m128i sum1 = _mm_setzero_si128();
        for (int k = 0; k < count; k += 16) {
            auto* cp = reinterpret_cast<__m128i*>(c + k);
            const auto* vp = reinterpret_cast<const __m128i*>(v + k);
            const auto* sp = reinterpret_cast<const __m128i*>(s + k);
            const __m128i c0 = _mm_load_si128(cp);
            const __m128i c1 = _mm_load_si128(cp + 1);
            sum0 = _mm_add_epi32(sum0, _mm_madd_epi16(_mm_loadu_si128(vp), c0));
            sum1 = _mm_add_epi32(sum1, _mm_madd_epi16(_mm_loadu_si128(vp + 1), c1));
            const __m128i s0 = _mm_and_si128(
                _mm_sub_epi16(_mm_xor_si128(_mm_loadu_si128(sp), negate), negate), keep);
            const __m128i s1 = _mm_and_si128(
                _mm_sub_epi16(_mm_xor_si128(_mm_loadu_si128(sp + 1), negate), negate), keep);
            _mm_store_si128(cp, _mm_add_epi16(c0, s0));
            _mm_store_si128(cp + 1, _mm_add_epi16(c1, s1));
        }
        return detail::HorizontalSum(_mm_add_epi32(sum0, sum1));
    }
};

struct Sse2 {
    template <int ORDER>
    static void Run(SignLMSState& state, int32_t* values, int count) {
        detail::Run(state, values, count, Kernel<ORDER>{state.order});
    }
};

}  // namespace

RestoreRunFn RestoreRunSse2(int order) {
    return detail::SelectByOrder<Sse2>(order);
}

}  // namespace audiodec
