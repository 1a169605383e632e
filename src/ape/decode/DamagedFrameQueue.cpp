#include "ape/decode/DamagedFrameQueue.h"

#include <new>

namespace audiodec {

bool DamagedFrameQueue::Prepare(size_t room) {
    Clear();
    try {
        frames_.assign(room, 0);
    } catch (const std::bad_alloc&) {
        frames_.clear();
        return false;
    }
    return true;
}

void DamagedFrameQueue::Push(int32_t frame) {
    // The room covers every frame the ring can hold; a full queue would only lose a report.
    if (count_ < frames_.size()) {
        frames_[(head_ + count_) % frames_.size()] = frame;
        ++count_;
    }
}

void DamagedFrameQueue::Pop() {
    if (count_ > 0) {
        head_ = (head_ + 1) % frames_.size();
        --count_;
    }
}

}  // namespace audiodec
