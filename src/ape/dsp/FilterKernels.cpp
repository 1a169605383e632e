#include "ape/dsp/FilterKernels.h"

#include <cstdlib>
#include <cstring>

#include "ape/dsp/FilterRun.h"

namespace audiodec {

// Scalar on purpose (this file is built without auto-vectorisation): the plain run is the
// reference every vector form is checked and measured against. Products and sums wrap modulo
// 2^32, coefficients modulo 2^16.
void RestoreRunPlain(SignLMSState& state, int32_t* values, int count) {
    const int order = state.order;
    detail::Run(state, values, count,
                [order](const int16_t* history, int16_t* coefficients, const int16_t* steps,
                        int32_t residual) {
                    uint32_t sum = 0;
                    for (int k = 0; k < order; ++k) {
                        sum += static_cast<uint32_t>(history[k] * coefficients[k]);
                    }
                    if (residual > 0) {
                        for (int k = 0; k < order; ++k) {
                            coefficients[k] = WrapSub16(coefficients[k], steps[k]);
                        }
                    } else if (residual < 0) {
                        for (int k = 0; k < order; ++k) {
                            coefficients[k] = WrapAdd16(coefficients[k], steps[k]);
                        }
                    }
                    return static_cast<int32_t>(sum);
                });
}

}  // namespace audiodec

namespace audiodec {

namespace {

// The vector run of a level as the processor and build have it; the plain one for plain.
RestoreRunFn VectorRun(CpuLevel level, int order) {
    switch (level) {
#if AUDIODEC_X86_KERNELS
        case CpuLevel::Sse2:
            return RestoreRunSse2(order);
        case CpuLevel::Avx2:
            return RestoreRunAvx2(order);
        case CpuLevel::Avx512:
            return RestoreRunAvx512(order);
#endif
#if AUDIODEC_NEON_KERNELS
        case CpuLevel::Neon:
            return RestoreRunNeon(order);
#endif
        default:
            break;
    }
    (void)order;
    return RestoreRunPlain;
}

#ifdef AUDIODEC_SIMD_CHECK
// Runs the plain form on a copy of the state beside the vector form, a few values at a time, and
// aborts at the first difference in the values or the state (of the windows, the history that
// the next value reads: entries further back are dead).
template <CpuLevel LEVEL>
void CheckedRun(SignLMSState& state, int32_t* values, int count) {
    constexpr int PIECE = 64;
    const RestoreRunFn vector = VectorRun(LEVEL, state.order);
    const auto order = static_cast<size_t>(state.order);
    const size_t window = order + SignLMSState::WINDOW;
    for (int done = 0; done < count;) {
        const int n = count - done < PIECE ? count - done : PIECE;
        SignLMSState copy = state;
        copy.coefficients = state.checkScratch;
        copy.values = copy.coefficients + order;
        copy.steps = copy.values + window;
        std::memcpy(copy.coefficients, state.coefficients, order * sizeof(int16_t));
        std::memcpy(copy.values, state.values, window * sizeof(int16_t));
        std::memcpy(copy.steps, state.steps, window * sizeof(int16_t));
        int32_t expected[PIECE];
        std::memcpy(expected, values + done, static_cast<size_t>(n) * sizeof(int32_t));
        RestoreRunPlain(copy, expected, n);
        vector(state, values + done, n);
        if (std::memcmp(expected, values + done, static_cast<size_t>(n) * sizeof(int32_t)) != 0 ||
            copy.position != state.position || copy.averageMagnitude != state.averageMagnitude ||
            std::memcmp(copy.coefficients, state.coefficients, order * sizeof(int16_t)) != 0 ||
            std::memcmp(copy.values + copy.position - order, state.values + state.position - order,
                        order * sizeof(int16_t)) != 0 ||
            std::memcmp(copy.steps + copy.position - order, state.steps + state.position - order,
                        order * sizeof(int16_t)) != 0) {
            std::abort();
        }
        done += n;
    }
}
#endif

}  // namespace

RestoreRunFn RestoreRunFor(int order, CpuLevel level) {
    const CpuLevel clamped = ClampCpuLevel(level);
#ifdef AUDIODEC_SIMD_CHECK
    (void)order;  // the checking run takes the order from the state
    switch (clamped) {
#if AUDIODEC_X86_KERNELS
        case CpuLevel::Sse2:
            return CheckedRun<CpuLevel::Sse2>;
        case CpuLevel::Avx2:
            return CheckedRun<CpuLevel::Avx2>;
        case CpuLevel::Avx512:
            return CheckedRun<CpuLevel::Avx512>;
#endif
#if AUDIODEC_NEON_KERNELS
        case CpuLevel::Neon:
            return CheckedRun<CpuLevel::Neon>;
#endif
        default:
            return RestoreRunPlain;
    }
#else
    return VectorRun(clamped, order);
#endif
}

}  // namespace audiodec
