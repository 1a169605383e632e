#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

// The sum of a vector's 32-bit lanes, wrapping modulo 2^32 as the filters' sums do: one form per
// instruction set the including kernel file is built for. Internal linkage, so that no file's
// copy, built for its own instruction set, serves another file's callers.
namespace audiodec::detail {
namespace {

#if defined(__SSE2__)
inline int32_t HorizontalSum(__m128i sum) {
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}
#endif

#if defined(__AVX2__)
inline int32_t HorizontalSum(__m256i sum) {
    return HorizontalSum(
        _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
}
#endif

#if defined(__ARM_NEON)
inline int32_t HorizontalSum(int32x4_t sum) {
    return static_cast<int32_t>(vaddvq_u32(vreinterpretq_u32_s32(sum)));
}
#endif

}  // namespace
}  // namespace audiodec::detail
