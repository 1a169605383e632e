/*
 * Restores residuals in place through the adaptive paired stage and picks the set of run functions
 * that a CPU level gets. A run works on copies of the channel states and writes them back at its
 * end, so calls on consecutive pieces give the same result as one call on the whole. In a check
 * build the vector runs go piece by piece beside the plain ones, which serve as the reference.
 */
#include "ape/dsp/PredictorKernels.h"

#include <algorithm>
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
        // Y must come first: it is predicted from the X of the block before, and X from the Y just
        // restored.
        const int32_t outY = detail::RestorePaired(sy, yValues[i], last);
        yValues[i] = outY;
        last = detail::RestorePaired(sx, xValues[i], outY);
        xValues[i] = last;
    }
    y = sy;
    x = sx;
    *lastX = last;
}

// One run after the other: neither reads the other's state, so the order doesn't affect the
// results.
void TwoPairedRunsPlain(const PairedRun& a, const PairedRun& b) {
    PairedRunPlain(*a.y, *a.x, a.yValues, a.xValues, a.count, a.lastX);
    PairedRunPlain(*b.y, *b.x, b.yValues, b.xValues, b.count, b.lastX);
}

void AloneRunPlain(PairedStageState& state, int32_t* values, int count) {
    PairedStageState s = state;
    for (int i = 0; i < count; ++i) {
        // From a freshly Reset state, residuals 5 and 5 become 5 and 12: the second prediction is
        // (360 * 5 + 317 * 5) >> 10 = 3, the value 8, and the output stage adds (5 * 31) >> 5 = 4.
        values[i] = detail::RestorePaired(s, values[i], 0);
    }
    state = s;
}

#if AUDIODEC_X86_KERNELS
#ifndef AUDIODEC_SIMD_CHECK
const PredictorKernels AVX2_KERNELS = {PairedRunAvx2, AloneRunPlain, TwoPairedRunsAvx2};
#else
// The vector run beside the plain one on copies, a piece at a time; aborts at the first
// difference in the values or the states.
bool SameState(const PairedStageState& a, const PairedStageState& b) {
    // The state is 21 int32_t fields without padding, so equal bytes mean equal fields.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void PairedRunChecked(PairedStageState& y, PairedStageState& x, int32_t* yValues, int32_t* xValues,
                      int count, int32_t* lastX) {
    constexpr int PIECE = 64;
    for (int done = 0; done < count; done += PIECE) {
        const int n = count - done < PIECE ? count - done : PIECE;
        // Copied before the vector run, which overwrites the caller's states and values. Fresh
        // copies for each piece confine a difference to the 64 blocks where it arose.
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

// A piece of a frame's run copied, so that the plain form can go beside the vector one.
struct PieceCopy {
    static constexpr int PIECE = 64;

    PairedStageState y;
    PairedStageState x;
    int32_t lastX;
    int32_t yValues[PIECE];
    int32_t xValues[PIECE];
    // Declared before copy, whose initializer reads piece.count.
    PairedRun piece;  // of the run itself
    // Points into this object's own members, so a PieceCopy must stay where it was built.
    PairedRun copy;

    // A run already done (or empty) leaves an empty piece, its values untouched.
    PieceCopy(const PairedRun& run, int done)
        : y(*run.y),
          x(*run.x),
          lastX(*run.lastX),
          piece{run.y,
                run.x,
                run.yValues,
                run.xValues,
                std::max(0, std::min(PIECE, run.count - done)),
                run.lastX},
          copy{&y, &x, yValues, xValues, piece.count, &lastX} {
        // With a count of 100, the pieces at 0, 64 and 128 hold 64, 36 and 0 blocks; the pointers
        // move on only for a piece that has blocks.
        if (piece.count > 0) {
            piece.yValues += done;
            piece.xValues += done;
            const auto bytes = static_cast<size_t>(piece.count) * sizeof(int32_t);
            std::memcpy(yValues, piece.yValues, bytes);
            std::memcpy(xValues, piece.xValues, bytes);
        }
    }
    // An empty piece has no values to compare, but its states and last X must still be unchanged.
    bool Same() const {
        const auto bytes = static_cast<size_t>(piece.count) * sizeof(int32_t);
        return (bytes == 0 || (std::memcmp(yValues, piece.yValues, bytes) == 0 &&
                               std::memcmp(xValues, piece.xValues, bytes) == 0)) &&
               lastX == *piece.lastX && SameState(y, *piece.y) && SameState(x, *piece.x);
    }
};

void TwoPairedRunsChecked(const PairedRun& a, const PairedRun& b) {
    // Goes on until the longer run is done; the shorter one takes part with empty pieces.
    for (int done = 0; done < a.count || done < b.count; done += PieceCopy::PIECE) {
        PieceCopy plainA(a, done);
        PieceCopy plainB(b, done);
        TwoPairedRunsPlain(plainA.copy, plainB.copy);
        TwoPairedRunsAvx2(plainA.piece, plainB.piece);
        if (!plainA.Same() || !plainB.Same()) {
            std::abort();
        }
    }
}

const PredictorKernels CHECKED_KERNELS = {PairedRunChecked, AloneRunPlain, TwoPairedRunsChecked};
#endif
#endif

}  // namespace

// The header's extern declaration gives this const object external linkage.
const PredictorKernels PLAIN_PREDICTOR_KERNELS = {PairedRunPlain, AloneRunPlain,
                                                  TwoPairedRunsPlain};

const PredictorKernels& PredictorKernelsFor(CpuLevel level) {
    const CpuLevel clamped = ClampCpuLevel(level);
#if AUDIODEC_X86_KERNELS
    // Both levels share one set of kernels; any other level falls through to the plain runs.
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
