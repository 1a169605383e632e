#include <arm_neon.h>

#include "ape/dsp/CompressKernels.h"
#include "ape/dsp/HorizontalSum.h"

namespace audiodec {

// vmlal widens each 16x16 product to 32 bits and adds with wrap-around, the modulo 2^32 sum the
// format asks for; the lane adds at the end wrap the same way.
int32_t InnerProductNeon(const int16_t* values, const int16_t* coefficients, int count) {
    int32x4_t sum0 = vdupq_n_s32(0);
    int32x4_t sum1 = vdupq_n_s32(0);
    for (int k = 0; k < count; k += 16) {
        const int16x8_t v0 = vld1q_s16(values + k);
        const int16x8_t v1 = vld1q_s16(values + k + 8);
        const int16x8_t c0 = vld1q_s16(coefficients + k);
        const int16x8_t c1 = vld1q_s16(coefficients + k + 8);
        sum0 = vmlal_s16(sum0, vget_low_s16(v0), vget_low_s16(c0));
        sum1 = vmlal_high_s16(sum1, v0, c0);
        sum0 = vmlal_s16(sum0, vget_low_s16(v1), vget_low_s16(c1));
        sum1 = vmlal_high_s16(sum1, v1, c1);
    }
    return detail::HorizontalSum(vaddq_s32(sum0, sum1));
}

void UpdateCoefficientsNeon(int16_t* coefficients, const int16_t* steps, int32_t direction,
                            int count) {
    if (direction == 0) {
        return;
    }
    for (int k = 0; k < count; k += 16) {
        const int16x8_t c0 = vld1q_s16(coefficients + k);
        const int16x8_t c1 = vld1q_s16(coefficients + k + 8);
        const int16x8_t s0 = vld1q_s16(steps + k);
        const int16x8_t s1 = vld1q_s16(steps + k + 8);
        vst1q_s16(coefficients + k, direction > 0 ? vsubq_s16(c0, s0) : vaddq_s16(c0, s0));
        vst1q_s16(coefficients + k + 8, direction > 0 ? vsubq_s16(c1, s1) : vaddq_s16(c1, s1));
    }
}

}  // namespace audiodec
