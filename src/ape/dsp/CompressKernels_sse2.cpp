/*
 * Computes a wrapping dot product of 16-bit arrays and moves a coefficient array by a step array,
 * both in SSE2 blocks of sixteen entries. The two functions share no state and work on arrays the
 * caller passes in. The first only reads them; the second rewrites the coefficients in place, and
 * of its direction argument only the sign matters.
 */
#include <emmintrin.h>

#include "ape/dsp/CompressKernels.h"
#include "ape/dsp/HorizontalSum.h"

namespace audiodec {

// madd sums two 16x16 products per 32-bit lane; a pair of -32768 * -32768 products wraps, which
// is exactly the modulo 2^32 sum the format asks for.
int32_t InnerProductSse2(const int16_t* values, const int16_t* coefficients, int count) {
    __m128i sum0 = _mm_setzero_si128();
    __m128i sum1 = _mm_setzero_si128();
    // Each pass takes sixteen entries, so count must be a multiple of 16: with 20, the second pass
    // would read entries 16 to 31. A count of zero gives 0.
    for (int k = 0; k < count; k += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k + 8));
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k + 8));
        sum0 = _mm_add_epi32(sum0, _mm_madd_epi16(v0, c0));
        sum1 = _mm_add_epi32(sum1, _mm_madd_epi16(v1, c1));
    }
    return detail::HorizontalSum(_mm_add_epi32(sum0, sum1));
}

void UpdateCoefficientsSse2(int16_t* coefficients, const int16_t* steps, int32_t direction,
                            int count) {
    if (direction == 0) {
        return;
    }
    // Both branches wrap modulo 2^16 instead of saturating: -32768 less a step of 1 becomes 32767.
    if (direction > 0) {
        for (int k = 0; k < count; k += 16) {
            auto* c = reinterpret_cast<__m128i*>(coefficients + k);
            const auto* s = reinterpret_cast<const __m128i*>(steps + k);
            _mm_storeu_si128(c, _mm_sub_epi16(_mm_loadu_si128(c), _mm_loadu_si128(s)));
            _mm_storeu_si128(c + 1, _mm_sub_epi16(_mm_loadu_si128(c + 1), _mm_loadu_si128(s + 1)));
        }
    } else {
        for (int k = 0; k < count; k += 16) {
            auto* c = reinterpret_cast<__m128i*>(coefficients + k);
            const auto* s = reinterpret_cast<const __m128i*>(steps + k);
            _mm_storeu_si128(c, _mm_add_epi16(_mm_loadu_si128(c), _mm_loadu_si128(s)));
            _mm_storeu_si128(c + 1, _mm_add_epi16(_mm_loadu_si128(c + 1), _mm_loadu_si128(s + 1)));
        }
    }
}

}  // namespace audiodec
