#pragma once

#include <cstdint>

#include "ape/format/WrapArithmetic.h"

namespace audiodec::detail {

// The first-order stage both predictor generations end with: 31/32 of the previous output.
inline int32_t OutputStage(int32_t previous) {
    return WrapMul(previous, 31) >> 5;
}

}  // namespace audiodec::detail
