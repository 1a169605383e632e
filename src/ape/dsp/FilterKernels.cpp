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

// The vector run of a level as the processor and build have it; the plain one for plain. The
// form can depend on the length too: on AVX-512 processors the 256-tap filter, bound by its
// loads, is faster in 256-bit steps, while the 1280-tap one needs the 512-bit ones.
RestoreRunFn VectorRun(CpuLevel level, int order) {
    switch (level) {
#if AUDIODEC_X86_KERNELS
        case CpuLevel::Sse2:
            return RestoreRunSse2(order);
        case CpuLevel::Avx2:
            return RestoreRunAvx2(order);
        case CpuLevel::Avx512:
            return order == 256 ? RestoreRunAvx2(order) : RestoreRunAvx512(order);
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

RestorePairFn VectorPair(CpuLevel level, int order) {
    switch (level) {
#if AUDIODEC_X86_KERNELS
        case CpuLevel::Avx2:
            return RestorePairAvx2(order);
        case CpuLevel::Avx512:
            return RestorePairAvx512(order);
#endif
        default:
            break;
    }
    (void)order;
    return nullptr;
}

#ifdef AUDIODEC_SIMD_CHECK
// A filter's state and a piece of its values, copied so that the plain run can go beside the
// vector one.
struct PlainCopy {
    static constexpr int PIECE = 64;

    SignLMSState state;
    int32_t values[PIECE];
    int count;

    PlainCopy(const SignLMSState& s, const int32_t* from, int n) : state(s), count(n) {
        const auto order = static_cast<size_t>(s.order);
        const size_t window = order + SignLMSState::WINDOW;
        state.coefficients = s.checkScratch;
        state.values = state.coefficients + order;
        state.steps = state.values + window;
        std::memcpy(state.coefficients, s.coefficients, order * sizeof(int16_t));
        std::memcpy(state.values, s.values, window * sizeof(int16_t));
        std::memcpy(state.steps, s.steps, window * sizeof(int16_t));
        std::memcpy(values, from, static_cast<size_t>(n) * sizeof(int32_t));
        RestoreRunPlain(state, values, n);
    }

    // Aborts at the first difference in the values or the state (of the windows, the history
    // that the next value reads: entries further back are dead).
    void Compare(const SignLMSState& s, const int32_t* got) const {
        const auto order = static_cast<size_t>(s.order);
        if (std::memcmp(values, got, static_cast<size_t>(count) * sizeof(int32_t)) != 0 ||
            state.position != s.position || state.averageMagnitude != s.averageMagnitude ||
            std::memcmp(state.coefficients, s.coefficients, order * sizeof(int16_t)) != 0 ||
            std::memcmp(state.values + state.position - s.order, s.values + s.position - s.order,
                        order * sizeof(int16_t)) != 0 ||
            std::memcmp(state.steps + state.position - s.order, s.steps + s.position - s.order,
                        order * sizeof(int16_t)) != 0) {
            std::abort();
        }
    }
};

// Runs the plain form on a copy of the state beside the vector form, a few values at a time.
template <CpuLevel LEVEL>
void CheckedRun(SignLMSState& state, int32_t* values, int count) {
    const RestoreRunFn vector = VectorRun(LEVEL, state.order);
    for (int done = 0; done < count;) {
        const int n = count - done < PlainCopy::PIECE ? count - done : PlainCopy::PIECE;
        const PlainCopy expected(state, values + done, n);
        vector(state, values + done, n);
        expected.Compare(state, values + done);
        done += n;
    }
}

template <CpuLevel LEVEL>
void CheckedPair(SignLMSState& a, int32_t* valuesA, SignLMSState& b, int32_t* valuesB, int count) {
    const RestorePairFn vector = VectorPair(LEVEL, a.order);
    if (vector == nullptr || a.order != b.order || a.magnitudeSteps != b.magnitudeSteps) {
        std::abort();
    }
    for (int done = 0; done < count;) {
        const int n = count - done < PlainCopy::PIECE ? count - done : PlainCopy::PIECE;
        const PlainCopy expectedA(a, valuesA + done, n);
        const PlainCopy expectedB(b, valuesB + done, n);
        vector(a, valuesA + done, b, valuesB + done, n);
        expectedA.Compare(a, valuesA + done);
        expectedB.Compare(b, valuesB + done);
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

RestorePairFn RestorePairFor(int order, CpuLevel level) {
    const CpuLevel clamped = ClampCpuLevel(level);
    if (VectorPair(clamped, order) == nullptr) {
        return nullptr;
    }
#ifdef AUDIODEC_SIMD_CHECK
    switch (clamped) {
#if AUDIODEC_X86_KERNELS
        case CpuLevel::Avx2:
            return CheckedPair<CpuLevel::Avx2>;
        case CpuLevel::Avx512:
            return CheckedPair<CpuLevel::Avx512>;
#endif
        default:
            return nullptr;
    }
#else
    return VectorPair(clamped, order);
#endif
}

}  // namespace audiodec
