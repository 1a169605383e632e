#pragma once

#include <cstdint>

namespace audiodec {

// Where the frame reader starts to read at bit `bit` of the file: the 32-bit word holding it, on
// the grid of words counted from the first frame's offset, and the bit within that word. Every
// position of the reader lies on that grid. False for a position before the first frame.
inline bool ReaderStart(int64_t firstFrameOffset, int64_t bit, int64_t* word, uint32_t* startBit) {
    const int64_t byte = bit / 8;
    if (bit < 0 || byte < firstFrameOffset) {
        return false;
    }
    const int64_t skip = (byte - firstFrameOffset) % 4;
    *word = byte - skip;
    *startBit = static_cast<uint32_t>(skip * 8 + bit % 8);
    return true;
}

}  // namespace audiodec
