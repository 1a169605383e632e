#pragma once

#include <cstdint>

#include "ape/dsp/CSignLMSFilter.h"
#include "ape/dsp/CompressKernels.h"
#include "ape/dsp/FilterRun.h"
#include "ape/dsp/StageFilters.h"
#include "ape/format/WrapArithmetic.h"

namespace audiodec {

// The exact inverse of a sign-LMS filter's restore, with the same state changes: value in,
// residual out.
inline int32_t CompressSample(SignLMSState& s, const CompressKernels& kernels, int32_t value) {
    const int16_t* history = s.values + s.position - s.order;
    const int32_t dot = kernels.innerProduct(history, s.coefficients, s.order);
    const int32_t residual = WrapSub(value, WrapAdd(dot, s.rounding) >> s.shift);
    kernels.updateCoefficients(s.coefficients, s.steps + s.position - s.order, residual, s.order);
    if (s.magnitudeSteps) {
        detail::StoreValue<true>(s.values + s.position, s.steps + s.position, s.averageMagnitude,
                                 value);
    } else {
        detail::StoreValue<false>(s.values + s.position, s.steps + s.position, s.averageMagnitude,
                                  value);
    }
    s.position = detail::Advance(s, s.position);
    return residual;
}

// The stages' inverses, from slot 0 up (decoding runs them from the highest slot down).
template <size_t Slots>
int32_t CompressStages(StageFilters<Slots>& stages, const CompressKernels& kernels, int32_t value) {
    for (size_t slot = 0; slot < Slots; ++slot) {
        if (CSignLMSFilter* filter = stages.Slot(slot)) {
            value = CompressSample(filter->State(), kernels, value);
        }
    }
    return value;
}

}  // namespace audiodec
