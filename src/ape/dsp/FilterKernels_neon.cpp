#include <arm_neon.h>

#include "ape/dsp/FilterKernels.h"
#include "ape/dsp/FilterRun.h"
#include "ape/dsp/HorizontalSum.h"
#include "ape/dsp/SelectByOrder.h"

namespace audiodec {

namespace {

// vmlal widens each 16x16 product to 32 bits and adds with wrap-around, the modulo 2^32 sum the
// format asks for; the lane adds at the end wrap the same way. The steps are turned once per
// value: negated for a positive residual, zeroed for a zero one. Order 0: the state's order.
template <int ORDER>
struct Kernel {
    int order;

    int32_t operator()(const int16_t* v, int16_t* c, const int16_t* s, int32_t residual) const {
        const int count = ORDER > 0 ? ORDER : order;
        const int16x8_t negate = vdupq_n_s16(static_cast<int16_t>(residual > 0 ? -1 : 0));
        const int16x8_t keep = vdupq_n_s16(static_cast<int16_t>(residual != 0 ? -1 : 0));
        int32x4_t sum0 = vdupq_n_s32(0);
        int32x4_t sum1 = vdupq_n_s32(0);
        for (int k = 0; k < count; k += 16) {
            const int16x8_t v0 = vld1q_s16(v + k);
            const int16x8_t v1 = vld1q_s16(v + k + 8);
            const int16x8_t c0 = vld1q_s16(c + k);
            const int16x8_t c1 = vld1q_s16(c + k + 8);
            sum0 = vmlal_s16(sum0, vget_low_s16(v0), vget_low_s16(c0));
            sum1 = vmlal_high_s16(sum1, v0, c0);
            sum0 = vmlal_s16(sum0, vget_low_s16(v1), vget_low_s16(c1));
            sum1 = vmlal_high_s16(sum1, v1, c1);
            const int16x8_t s0 =
                vandq_s16(vsubq_s16(veorq_s16(vld1q_s16(s + k), negate), negate), keep);
            const int16x8_t s1 =
                vandq_s16(vsubq_s16(veorq_s16(vld1q_s16(s + k + 8), negate), negate), keep);
            vst1q_s16(c + k, vaddq_s16(c0, s0));
            vst1q_s16(c + k + 8, vaddq_s16(c1, s1));
        }
        return detail::HorizontalSum(vaddq_s32(sum0, sum1));
    }
};

struct Neon {
    template <int ORDER>
    static void Run(SignLMSState& state, int32_t* values, int count) {
        detail::Run(state, values, count, Kernel<ORDER>{state.order});
    }
};

}  // namespace

RestoreRunFn RestoreRunNeon(int order) {
    return detail::SelectByOrder<Neon>(order);
}

}  // namespace audiodec
