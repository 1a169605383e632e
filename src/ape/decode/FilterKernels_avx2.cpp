/*
 * Computes the sign-LMS filter's dot product and its coefficient update with AVX2, sixteen 16-bit
 * values per register, either separately or both in a single pass. Nothing is kept between calls:
 * the coefficients live in the caller's array, and the values and steps are only read. No scalar
 * loop picks up a remainder, so a count that is not a multiple of 16 would reach past the arrays.
 * Loads and stores are the unaligned kind, so the arrays need no special alignment.
 */
#include <immintrin.h>

#include "ape/decode/FilterKernels.h"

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
        // Each madd multiplies sixteen pairs and adds neighbouring products, giving eight 32-bit
        // lanes. Two running sums keep one addition from waiting for the other, and since lanes
        // wrap, splitting the total cannot change it.
        sum0 = _mm256_add_epi32(sum0, _mm256_madd_epi16(v0, c0));
        sum1 = _mm256_add_epi32(sum1, _mm256_madd_epi16(v1, c1));
    }
    // At most one block of 16 is left: a count of 48 takes one turn of the loop and arrives here
    // with k at 32.
    if (k < count) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + k));
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + k));
        sum0 = _mm256_add_epi32(sum0, _mm256_madd_epi16(v0, c0));
    }
    const __m256i sum256 = _mm256_add_epi32(sum0, sum1);
    __m128i sum =
        _mm_add_epi32(_mm256_castsi256_si128(sum256), _mm256_extracti128_si256(sum256, 1));
    // Four lanes become two, then one: the first shuffle swaps the 64-bit halves, the second swaps
    // neighbouring lanes, so lane 0 ends up holding the total.
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}

void UpdateCoefficientsAvx2(int16_t* coefficients, const int16_t* steps, int32_t direction,
                            int count) {
    if (direction == 0) {
        return;
    }
    // The sign is tested once, outside the loops. Lanes wrap rather than saturate: -32768 minus 1
    // gives 32767.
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

int32_t InnerProductAndUpdateAvx2(const int16_t* values, int16_t* coefficients,
                                  const int16_t* steps, int32_t direction, int count) {
    const __m256i zero = _mm256_setzero_si256();
    // With all bits set, (s ^ mask) - mask negates a step: 5 becomes -6, then -5. With zero it
    // leaves the step as it is, so one addition serves both directions.
    const __m256i mask = direction > 0 ? _mm256_set1_epi16(-1) : zero;
    // The mask is zero for direction 0 as well as for negative ones, so this flag is what keeps
    // the steps from being added then.
    const bool update = direction != 0;
    __m256i sum0 = zero;
    __m256i sum1 = zero;
    int k = 0;
    for (; k + 32 <= count; k += 32) {
        auto* c = reinterpret_cast<__m256i*>(coefficients + k);
        const auto* v = reinterpret_cast<const __m256i*>(values + k);
        // Loaded before the store below, so the sum sees the old coefficients.
        const __m256i c0 = _mm256_loadu_si256(c);
        const __m256i c1 = _mm256_loadu_si256(c + 1);
        sum0 = _mm256_add_epi32(sum0, _mm256_madd_epi16(_mm256_loadu_si256(v), c0));
        sum1 = _mm256_add_epi32(sum1, _mm256_madd_epi16(_mm256_loadu_si256(v + 1), c1));
        if (update) {
            const auto* s = reinterpret_cast<const __m256i*>(steps + k);
            const __m256i s0 =
                _mm256_sub_epi16(_mm256_xor_si256(_mm256_loadu_si256(s), mask), mask);
            const __m256i s1 =
                _mm256_sub_epi16(_mm256_xor_si256(_mm256_loadu_si256(s + 1), mask), mask);
            _mm256_storeu_si256(c, _mm256_add_epi16(c0, s0));
            _mm256_storeu_si256(c + 1, _mm256_add_epi16(c1, s1));
        }
    }
    if (k < count) {
        auto* c = reinterpret_cast<__m256i*>(coefficients + k);
        const __m256i c0 = _mm256_loadu_si256(c);
        sum0 = _mm256_add_epi32(
            sum0, _mm256_madd_epi16(
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + k)), c0));
        if (update) {
            const __m256i s0 = _mm256_sub_epi16(
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + k)),
                                 mask),
                mask);
            _mm256_storeu_si256(c, _mm256_add_epi16(c0, s0));
        }
    }
    const __m256i sum256 = _mm256_add_epi32(sum0, sum1);
    __m128i sum =
        _mm_add_epi32(_mm256_castsi256_si128(sum256), _mm256_extracti128_si256(sum256, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}

}  // namespace audiodec
