/*
 * Repeats short reads until a request is filled or the input ends.
 */
#include "ape/encode/ByteStream.h"

#include <algorithm>
#include <cstring>

namespace audiodec {

int64_t ByteStream::ReadFully(uint8_t* destination, size_t size) {
    size_t done = 0;
    while (done < size) {
        const int64_t got = Read(destination + done, size - done);
        if (got < 0) {
            // The failure hides the count: bytes earlier passes put in destination are not
            // reported.
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t MemoryByteStream::Read(uint8_t* destination, size_t size) {
    // position_ never passes size_, so the subtraction cannot wrap.
    const size_t count = std::min(size, size_ - position_);
    if (count > 0) {
        std::memcpy(destination, bytes_ + position_, count);
    }
    position_ += count;
    return static_cast<int64_t>(count);
}

}  // namespace audiodec
