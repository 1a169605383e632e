/*
 * Stores bytes in one allocation whose lap length varies: a write may run past the wrap point into
 * the reserve, and end_ then marks where that lap's data stops. Reads follow the head to end_ and
 * go on at offset 0. Prepare must succeed before anything is written.
 */
#include "ape/decode/CCircleBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace audiodec {

bool CCircleBuffer::Prepare(int32_t size, int32_t cap) {
    data_.reset();
    total_ = endCap_ = end_ = head_ = tail_ = 0;
    // The extra byte keeps a full ring distinct from an empty one. Size 100 and cap 20 give total
    // 121 and wrap point 101, so an empty ring reports 100 free bytes.
    const int64_t total = static_cast<int64_t>(size) + cap + 1;
    if (size < 0 || cap < 0 || total > INT32_MAX) {
        return false;
    }
    // Not cleared: every byte is written before it is delivered, and a large ring stays cheap.
    data_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(total)]);
    if (!data_) {
        return false;
    }
    endCap_ = cap;
    total_ = static_cast<int32_t>(total);
    end_ = total_;
    return true;
}

int32_t CCircleBuffer::FreeBytes() const {
    return tail_ >= head_ ? (total_ - endCap_ - tail_) + head_ - 1 : head_ - tail_ - 1;
}

int32_t CCircleBuffer::UsedBytes() const {
    return tail_ >= head_ ? tail_ - head_ : (end_ - head_) + tail_;
}

void CCircleBuffer::MakeEmpty() {
    head_ = tail_ = 0;
    end_ = total_;
}

void CCircleBuffer::WriteBlocks(const uint8_t* source, uint8_t fill, int64_t bytes, int32_t align) {
    while (bytes > 0) {
        const int64_t toWrap = WrapPoint() - tail_;
        // Rounded up, so the last block may cross the wrap point: with wrap point 101, tail 96 and
        // align 4, two blocks are written, end_ becomes 104 and the tail returns to 0.
        const int64_t blocksToWrap = std::max<int64_t>(1, (toWrap + align - 1) / align);
        const int64_t chunk = std::min({bytes, int64_t{endCap_}, blocksToWrap * align});
        if (source != nullptr) {
            std::memcpy(WritePointer(), source, static_cast<size_t>(chunk));
            source += chunk;
        } else {
            std::memset(WritePointer(), fill, static_cast<size_t>(chunk));
        }
        CommitWrite(static_cast<int32_t>(chunk));
        bytes -= chunk;
    }
}

int32_t CCircleBuffer::Take(uint8_t* destination, int32_t n) {
    if (destination == nullptr || n <= 0) {
        return 0;
    }
    // The caller must hold n bytes, since DropHead clamps only after the copies.
    const int32_t first = std::min(end_ - head_, n);
    std::memcpy(destination, data_.get() + head_, static_cast<size_t>(first));
    if (n > first) {
        std::memcpy(destination + first, data_.get(), static_cast<size_t>(n - first));
    }
    DropHead(n);
    return n;
}

void CCircleBuffer::DropHead(int32_t n) {
    n = std::clamp(n, 0, UsedBytes());
    head_ += n;
    if (head_ >= end_) {
        head_ -= end_;
    }
}

void CCircleBuffer::DropTail(int32_t n) {
    n = std::clamp(n, 0, UsedBytes());
    tail_ -= n;
    if (tail_ < 0) {
        // Stepping back over the wrap uses end_, the real length of the earlier lap.
        tail_ += end_;
    }
}

}  // namespace audiodec
