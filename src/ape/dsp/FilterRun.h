#pragma once

#include <cstdint>
#include <cstring>

#include "ape/dsp/FilterKernels.h"
#include "ape/format/WrapArithmetic.h"

// The bookkeeping around the kernel, shared by every form's run: each kernel file includes it
// and compiles it with its own instruction set. The encoder's inverse uses StoreValue too.
namespace audiodec::detail {

inline int16_t SaturateToInt16(int32_t x) {
    return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}

// The step a restored value leaves for the next values' adaptation, updating the running
// magnitude. Without branches on the value: the running magnitude is never negative, so
// 3a >= 4a/3 >= 0 and the three thresholds nest. m > (4a)/3 (truncated) is 3m > 4a for m, a >= 0,
// which needs no division: the step is on the filter's chain from one value to the next.
template <bool MagnitudeSteps>
inline int16_t NextStep(int32_t out, int32_t& averageMagnitude) {
    if constexpr (MagnitudeSteps) {
        // 64-bit so that a damaged stream's huge values cannot overflow; valid ones never do.
        const int64_t m = out < 0 ? -static_cast<int64_t>(out) : out;
        const int64_t a = averageMagnitude;
        const int32_t magnitude =
            8 * (static_cast<int32_t>(m > 0) + static_cast<int32_t>(3 * m > 4 * a) +
                 2 * static_cast<int32_t>(m > 3 * a));
        averageMagnitude = static_cast<int32_t>(static_cast<uint32_t>(a + (m - a) / 16));
        const int32_t negative = out >> 31;  // -1 or 0
        // +magnitude for a negative value, -magnitude otherwise.
        return static_cast<int16_t>((-magnitude ^ negative) - negative);
    } else {
        (void)averageMagnitude;
        return static_cast<int16_t>(
            4 * (static_cast<int32_t>(out < 0) - static_cast<int32_t>(out > 0)));
    }
}

// Records the restored value and its step, ages the older steps, and leaves the windows for the
// caller to move on.
template <bool MagnitudeSteps>
inline void StoreValue(int16_t* values, int16_t* steps, int32_t& averageMagnitude, int32_t out) {
    values[0] = SaturateToInt16(out);
    steps[0] = NextStep<MagnitudeSteps>(out, averageMagnitude);
    if constexpr (MagnitudeSteps) {
        steps[-1] = static_cast<int16_t>(steps[-1] >> 1);
        steps[-2] = static_cast<int16_t>(steps[-2] >> 1);
        steps[-8] = static_cast<int16_t>(steps[-8] >> 1);
    } else {
        steps[-4] = static_cast<int16_t>(steps[-4] >> 1);
        steps[-8] = static_cast<int16_t>(steps[-8] >> 1);
    }
}

// Moves the history back to the windows' start once the position has reached their end.
inline int Advance(SignLMSState& s, int position) {
    ++position;
    if (position == s.order + SignLMSState::WINDOW) {
        const size_t bytes = static_cast<size_t>(s.order) * sizeof(int16_t);
        std::memmove(s.values, s.values + SignLMSState::WINDOW, bytes);
        std::memmove(s.steps, s.steps + SignLMSState::WINDOW, bytes);
        position = s.order;
    }
    return position;
}

// kernel(history, coefficients, steps, residual) returns the dot product of the history with the
// coefficients as they were and moves the coefficients by the steps against the residual's sign
// (not at all for 0).
template <bool MagnitudeSteps, class Kernel>
inline void RunWith(SignLMSState& s, int32_t* values, int count, Kernel kernel) {
    // The state's integers in locals: the int32_t values could otherwise alias them.
    int position = s.position;
    int32_t average = s.averageMagnitude;
    const int order = s.order;
    const int shift = s.shift;
    const int32_t rounding = s.rounding;
    int16_t* const coefficients = s.coefficients;
    for (int i = 0; i < count; ++i) {
        const int32_t residual = values[i];
        const int32_t dot =
            kernel(s.values + position - order, coefficients, s.steps + position - order, residual);
        const int32_t out = WrapAdd(residual, WrapAdd(dot, rounding) >> shift);
        StoreValue<MagnitudeSteps>(s.values + position, s.steps + position, average, out);
        values[i] = out;
        position = Advance(s, position);
    }
    s.position = position;
    s.averageMagnitude = average;
}

template <class Kernel>
inline void Run(SignLMSState& s, int32_t* values, int count, Kernel kernel) {
    if (s.magnitudeSteps) {
        RunWith<true>(s, values, count, kernel);
    } else {
        RunWith<false>(s, values, count, kernel);
    }
}

}  // namespace audiodec::detail
