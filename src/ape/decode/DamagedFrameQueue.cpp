/*
 * Keeps a circular queue of fill ranges: Push appends, Clip cuts a run at the oldest range's end,
 * and Delivered retires ranges as output passes them. Prepare has to come first, since Push drops
 * entries while there is no room.
 */
#include "ape/decode/DamagedFrameQueue.h"

#include <new>

namespace audiodec {

bool DamagedFrameQueue::Prepare(size_t room) {
    Clear();
    try {
        entries_.assign(room, Entry{});
    } catch (const std::bad_alloc&) {
        entries_.clear();
        return false;
    }
    return true;
}

void DamagedFrameQueue::Push(int32_t frame, int64_t start, int32_t blocks) {
    // The room covers every frame the ring can hold; a full queue would only lose a report.
    if (count_ < entries_.size()) {
        entries_[(head_ + count_) % entries_.size()] = {frame, start, start + blocks};
        ++count_;
    }
}

int64_t DamagedFrameQueue::Clip(int64_t at, int64_t blocks, bool* endsFill) const {
    *endsFill = false;
    if (count_ == 0) {
        return blocks;
    }
    const int64_t end = entries_[head_].end;
    // With a fill ending at 1000, a run of 300 from 900 is cut to 100.
    if (at + blocks >= end && end > at) {
        *endsFill = true;
        return end - at;
    }
    return blocks;
}

void DamagedFrameQueue::Delivered(int64_t runEnd, bool counted) {
    while (count_ > 0) {
        const Entry& front = entries_[head_];
        if (front.start >= runEnd) {
            return;
        }
        // The flag outlives the call, so a fill delivered in several runs is counted only once.
        if (counted && !frontCounted_) {
            ++delivered_;
            lastDelivered_ = front.frame;
            frontCounted_ = true;
        }
        if (front.end > runEnd) {
            return;
        }
        head_ = (head_ + 1) % entries_.size();
        --count_;
        frontCounted_ = false;
    }
}

}  // namespace audiodec
