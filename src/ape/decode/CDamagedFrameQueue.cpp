#include "ape/decode/CDamagedFrameQueue.h"

#include <new>

namespace audiodec {

bool CDamagedFrameQueue::Prepare(size_t room) {
    Clear();
    try {
        frames_.assign(room, 0);
    } catch (const std::bad_alloc&) {
        frames_.clear();
        return false;
    }
    return true;
}

void CDamagedFrameQueue::Push(int32_t frame) {
    // The room covers every frame the ring can hold; a full queue would only lose a report.
    if (count_ < frames_.size()) {
        frames_[(head_ + count_) % frames_.size()] = frame;
        ++count_;
    }
}

void CDamagedFrameQueue::Pop() {
    if (count_ > 0) {
        head_ = (head_ + 1) % frames_.size();
        --count_;
    }
}

}  // namespace audiodec
