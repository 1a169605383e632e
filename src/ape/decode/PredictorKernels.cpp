/*
 * Restores predictor values in place, for two channels that feed each other or for one channel
 * alone, and picks the implementation for a CPU level. PredictorKernelsFor hands out a pair of
 * function pointers: the plain loops, the AVX2 forms or, with AUDIODEC_SIMD_CHECK, wrappers that
 * run both and compare. What carries over between calls lives in the caller's states and lastX, so
 * a long run can be split into shorter ones with the same result.
 */
#include "ape/decode/PredictorKernels.h"

#include <cstdlib>
#include <cstring>

namespace audiodec {

namespace {

// The state in locals for the run: the values are int32_t too, and every store to them would
// otherwise send the weights and terms back to memory.
void PairedRunPlain(PairedStageState& y, PairedStageState& x, int32_t* yValues, int32_t* xValues,
                    int count, int32_t* lastX) {
    PairedStageState sy = y;
    PairedStageState sx = x;
    int32_t last = *lastX;
    for (int i = 0; i < count; ++i) {
        // Y is restored against X's output of the step before (lastX at the first step), then X
        // against the Y just restored. Swapping the calls, or giving each channel its own loop,
        // would break this chain.
        const int32_t outY = detail::RestorePaired(sy, yValues[i], last);
        yValues[i] = outY;
        last = detail::RestorePaired(sx, xValues[i], outY);
        xValues[i] = last;
    }
    y = sy;
    x = sx;
    *lastX = last;
}

void AloneRunPlain(PairedStageState& state, int32_t* values, int count) {
    PairedStageState s = state;
    for (int i = 0; i < count; ++i) {
        // With no second channel, the other channel's value is a constant 0.
        values[i] = detail::RestorePaired(s, values[i], 0);
    }
    state = s;
}

#ifdef AUDIODEC_SIMD_CHECK
// The vector form beside the plain one on copies, a piece at a time; aborts at the first
// difference in the values or the states. There is one vector form, shared by the levels that
// have it.
bool SameState(const PairedStageState& a, const PairedStageState& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void PairedRunChecked(PairedStageState& y, PairedStageState& x, int32_t* yValues, int32_t* xValues,
                      int count, int32_t* lastX) {
    constexpr int PIECE = 64;
    for (int done = 0; done < count; done += PIECE) {
        // The last piece may be short: a count of 150 runs as 64, 64 and 22.
        const int n = count - done < PIECE ? count - done : PIECE;
        PairedStageState py = y;
        PairedStageState px = x;
        int32_t plainLast = *lastX;
        int32_t ey[PIECE];
        int32_t ex[PIECE];
        std::memcpy(ey, yValues + done, static_cast<size_t>(n) * sizeof(int32_t));
        std::memcpy(ex, xValues + done, static_cast<size_t>(n) * sizeof(int32_t));
        // The plain form goes first, on copies, because the vector call overwrites the values,
        // states and lastX both start from. The next piece continues from the vector results.
        PairedRunPlain(py, px, ey, ex, n, &plainLast);
        Avx2PredictorKernels()->paired(y, x, yValues + done, xValues + done, n, lastX);
        if (std::memcmp(ey, yValues + done, static_cast<size_t>(n) * sizeof(int32_t)) != 0 ||
            std::memcmp(ex, xValues + done, static_cast<size_t>(n) * sizeof(int32_t)) != 0 ||
            plainLast != *lastX || !SameState(py, y) || !SameState(px, x)) {
            std::abort();
        }
    }
}

void AloneRunChecked(PairedStageState& state, int32_t* values, int count) {
    constexpr int PIECE = 64;
    for (int done = 0; done < count; done += PIECE) {
        const int n = count - done < PIECE ? count - done : PIECE;
        PairedStageState plain = state;
        int32_t expected[PIECE];
        std::memcpy(expected, values + done, static_cast<size_t>(n) * sizeof(int32_t));
        AloneRunPlain(plain, expected, n);
        Avx2PredictorKernels()->alone(state, values + done, n);
        if (std::memcmp(expected, values + done, static_cast<size_t>(n) * sizeof(int32_t)) != 0 ||
            !SameState(plain, state)) {
            std::abort();
        }
    }
}

const PredictorKernels CHECKED_KERNELS = {PairedRunChecked, AloneRunChecked};
#endif

}  // namespace

const PredictorKernels PLAIN_PREDICTOR_KERNELS = {PairedRunPlain, AloneRunPlain};

#if !AUDIODEC_X86_KERNELS
const PredictorKernels* Avx2PredictorKernels() {
    return nullptr;
}
#endif

const PredictorKernels& PredictorKernelsFor(CpuLevel level) {
    const CpuLevel clamped = ClampCpuLevel(level);
    const PredictorKernels* vector = nullptr;
    if (clamped == CpuLevel::Avx2 || clamped == CpuLevel::Avx512) {
        vector = Avx2PredictorKernels();
    }
    // Null when the clamped level is neither AVX2 nor AVX-512, or when the build has no vector
    // form. The checked wrappers call through Avx2PredictorKernels() without a null test, so this
    // has to come before they are handed out.
    if (vector == nullptr) {
        return PLAIN_PREDICTOR_KERNELS;
    }
#ifdef AUDIODEC_SIMD_CHECK
    return CHECKED_KERNELS;
#else
    return *vector;
#endif
}

}  // namespace audiodec
