#pragma once

#include <cstdint>
#include <limits>

namespace audiodec {

// The position a seek by `offset` from `base` asks for, or -1 when it is before the start or
// past what 64 bits hold.
inline int64_t SeekTargetFrom(int64_t base, int64_t offset) {
    if (base < 0 || (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) ||
        base + offset < 0) {
        return -1;
    }
    return base + offset;
}

}  // namespace audiodec
