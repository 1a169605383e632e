/*
 * AVX2 forms of the dot product and the coefficient update, giving the plain loops' results bit
 * for bit because additions and subtractions wrap. Both work in steps of 16 values and have no
 * scalar tail, so a count that is not a multiple of 16 would read, and in the update write, past
 * the end.
 */
#include <immintrin.h>

#include "ape/dsp/CompressKernels.h"
#include "ape/dsp/HorizontalSum.h"

namespace audiodec {

int32_t InnerProductAvx2(const int16_t* values, const int16_t* coefficients, int count) {
    __m256i sum0 = _mm256_setzero_si256();
    __m256i sum1 = _mm256_setzero_si256();
    int k = 0;
    for (; k + 32 <= count; k += 32) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + k));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + k + 16));
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + k));
        const __m256i c1 =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + k + 16));
        // Each madd multiplies 16 pairs and adds neighbours into eight 32-bit sums. The two
        // accumulators do not depend on each other, so their additions can overlap.
        sum0 = _mm256_add_epi32(sum0, _mm256_madd_epi16(v0, c0));
        sum1 = _mm256_add_epi32(sum1, _mm256_madd_epi16(v1, c1));
    }
    // At most one step of 16 is left: a count of 48 takes one pass of 32 above, then this.
    if (k < count) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + k));
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + k));
        sum0 = _mm256_add_epi32(sum0, _mm256_madd_epi16(v0, c0));
    }
    return detail::HorizontalSum(_mm256_add_epi32(sum0, sum1));
}

void UpdateCoefficientsAvx2(int16_t* coefficients, const int16_t* steps, int32_t direction,
                            int count) {
    if (direction == 0) {
        return;
    }
    if (direction > 0) {
        for (int k = 0; k < count; k += 16) {
            auto* c = reinterpret_cast<__m256i*>(coefficients + k);
            const auto* s = reinterpret_cast<const __m256i*>(steps + k);
            _mm256_storeu_si256(c, _mm256_sub_epi16(_mm256_loadu_si256(c), _mm256_loadu_si256(s)));
        }
    } else {
        for (int k = 0; k < count; k += 16) {
            auto* c = reinterpret_cast<__m256i*>(coefficients + k);
            const auto* s = reinterpret_cast<const __m256i*>(steps + k);
            _mm256_storeu_si256(c, _mm256_add_epi16(_mm256_loadu_si256(c), _mm256_loadu_si256(s)));
        }
    }
}

}  // namespace audiodec
