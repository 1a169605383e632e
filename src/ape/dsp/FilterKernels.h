#pragma once

#include <cstdint>

#include "ape/dsp/CpuLevel.h"

namespace audiodec {

// Everything one sign-LMS filter carries from value to value. The histories of the restored
// values and of their steps are windows of WINDOW + order entries sharing one position: the
// `order` entries before `position` are the ones the next value is predicted from, and once the
// position reaches the end the history is moved back to the start.
struct SignLMSState {
    static constexpr int WINDOW = 512;

    int order = 0;
    int shift = 0;
    int32_t rounding = 0;
    // Steps scaled by the value's size against the running magnitude (versions 3980 on), or fixed.
    bool magnitudeSteps = false;
    int32_t averageMagnitude = 0;  // never negative
    int position = 0;
    int16_t* coefficients = nullptr;  // 64-byte aligned
    int16_t* values = nullptr;
    int16_t* steps = nullptr;
    // Room for a copy of the three arrays (order + 2 * (WINDOW + order) entries) where the
    // vector-equals-plain check is built in; null elsewhere.
    int16_t* checkScratch = nullptr;
};

// Restores `count` values in place (residuals in, values out), updating the state as `count`
// single steps would.
using RestoreRunFn = void (*)(SignLMSState& state, int32_t* values, int count);

// The run of an order at a level: a kernel for the order where the level has one, else the
// level's loop over any multiple of 16; a level this build or processor lacks falls back to the
// best one below it. With AUDIODEC_SIMD_CHECK every vector run also runs the plain one on a copy
// of the state and aborts when the two differ.
RestoreRunFn RestoreRunFor(int order, CpuLevel level);

// The plain run, the reference of every other.
void RestoreRunPlain(SignLMSState& state, int32_t* values, int count);

// Restores `count` values of each of two filters of one order and step rule, in place, as a run
// of each would: the two chains of values are independent, so one loop over both overlaps them.
using RestorePairFn = void (*)(SignLMSState& a, int32_t* valuesA, SignLMSState& b, int32_t* valuesB,
                               int count);

// The paired run of an order at a level, where it beats two single runs there; null otherwise
// (the long filters are bound by their loads, not by their chains). Checked like the single runs
// with AUDIODEC_SIMD_CHECK.
RestorePairFn RestorePairFor(int order, CpuLevel level);

// The vector runs of each form, over any order the format has.
RestoreRunFn RestoreRunSse2(int order);
RestoreRunFn RestoreRunAvx2(int order);
RestoreRunFn RestoreRunAvx512(int order);
RestoreRunFn RestoreRunNeon(int order);
RestorePairFn RestorePairAvx2(int order);
RestorePairFn RestorePairAvx512(int order);

}  // namespace audiodec
