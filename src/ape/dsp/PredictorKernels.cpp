#include "ape/dsp/PredictorKernels.h"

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
        values[i] = detail::RestorePaired(s, values[i], 0);
    }
    state = s;
}

#if AUDIODEC_X86_KERNELS
#ifndef AUDIODEC_SIMD_CHECK
const PredictorKernels AVX2_KERNELS = {PairedRunAvx2, AloneRunPlain};
#else
// The vector run beside the plain one on copies, a piece at a time; aborts at the first
// difference in the values or the states.
bool SameState(const PairedStageState& a, const PairedStageState& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void PairedRunChecked(PairedStageState& y, PairedStageState& x, int32_t* yValues, int32_t* xValues,
                      int count, int32_t* lastX) {
    constexpr int PIECE = 64;
    for (int done = 0; done < count; done += PIECE) {
        const int n = count - done < PIECE ? count - done : PIECE;
        PairedStageState py = y;
        PairedStageState px = x;
        int32_t plainLast = *lastX;
        int32_t ey[PIECE];
        int32_t ex[PIECE];
        std::memcpy(ey, yValues + done, static_cast<size_t>(n) * sizeof(int32_t));
        std::memcpy(ex, xValues + done, static_cast<size_t>(n) * sizeof(int32_t));
        PairedRunPlain(py, px, ey, ex, n, &plainLast);
        PairedRunAvx2(y, x, yValues + done, xValues + done, n, lastX);
        if (std::memcmp(ey, yValues + done, static_cast<size_t>(n) * sizeof(int32_t)) != 0 ||
            std::memcmp(ex, xValues + done, static_cast<size_t>(n) * sizeof(int32_t)) != 0 ||
            plainLast != *lastX || !SameState(py, y) || !SameState(px, x)) {
            std::abort();
        }
    }
}

const PredictorKernels CHECKED_KERNELS = {PairedRunChecked, AloneRunPlain};
#endif
#endif

}  // namespace

const PredictorKernels PLAIN_PREDICTOR_KERNELS = {PairedRunPlain, AloneRunPlain};

const PredictorKernels& PredictorKernelsFor(CpuLevel level) {
    const CpuLevel clamped = ClampCpuLevel(level);
#if AUDIODEC_X86_KERNELS
    if (clamped == CpuLevel::Avx2 || clamped == CpuLevel::Avx512) {
#ifdef AUDIODEC_SIMD_CHECK
        return CHECKED_KERNELS;
#else
        return AVX2_KERNELS;
#endif
    }
#endif
    (void)clamped;
    return PLAIN_PREDICTOR_KERNELS;
}

}  // namespace audiodec
