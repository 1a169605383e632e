#pragma once

#include <cstdint>

#include "ape/dsp/CpuLevel.h"
#include "ape/dsp/PairedStage.h"

namespace audiodec {

// Restores `count` blocks in place: y[i] from Y's filtered residual with the previous block's X
// (`lastX` in and out) as its paired value, then x[i] from X's with that Y. The order of a stereo
// frame of version 3950 on.
using PairedRunFn = void (*)(PairedStageState& y, PairedStageState& x, int32_t* yValues,
                             int32_t* xValues, int count, int32_t* lastX);
// One channel with paired value 0 (mono, or a frame that codes X only).
using AloneRunFn = void (*)(PairedStageState& state, int32_t* values, int count);

// A stereo frame's run of PairedRunFn as one unit, so that two frames' runs go to one call.
struct PairedRun {
    PairedStageState* y;
    PairedStageState* x;
    int32_t* yValues;
    int32_t* xValues;
    int count;
    int32_t* lastX;
};
// Two frames' runs, each restored as PairedRunFn restores it: one loop over both where the form
// has it, so that their chains overlap.
using TwoPairedRunsFn = void (*)(const PairedRun& a, const PairedRun& b);

struct PredictorKernels {
    PairedRunFn paired;
    AloneRunFn alone;
    TwoPairedRunsFn twoPaired;
};

// The kernels of a level (the best one below it this build and processor have); with
// AUDIODEC_SIMD_CHECK a vector form comes wrapped in a check against the plain one.
const PredictorKernels& PredictorKernelsFor(CpuLevel level);

// The plain runs, the reference of every other.
extern const PredictorKernels PLAIN_PREDICTOR_KERNELS;
// The vector runs of the AVX2 and AVX-512 levels (the build has them where it has x86 kernels):
// both channels' run only, as one channel alone is a chain that the plain run keeps shorter.
void PairedRunAvx2(PairedStageState& y, PairedStageState& x, int32_t* yValues, int32_t* xValues,
                   int count, int32_t* lastX);
void TwoPairedRunsAvx2(const PairedRun& a, const PairedRun& b);

}  // namespace audiodec
