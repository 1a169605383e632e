#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiodec {

// The damaged frames whose fill is in the frame decoder's ring (or partly delivered), oldest
// first, so that delivery can tell which frame a run of fill belongs to, and counts each as
// delivered once its fill begins to go out. Its room is set once, for the most frames the ring
// can hold; nothing is allocated while decoding.
class DamagedFrameQueue {
  public:
    // False when the room cannot be obtained.
    bool Prepare(size_t room);
    // Forgets the frames in the ring (the counts of delivered ones stay).
    void Clear() {
        head_ = count_ = 0;
        frontCounted_ = false;
    }
    bool Empty() const { return count_ == 0; }
    // `frame`, whose fill spans blocks [start, start + blocks), went into the ring.
    void Push(int32_t frame, int64_t start, int32_t blocks);

    // A run of `blocks` from block `at` that reaches the end of the oldest frame's fill ends
    // there (*endsFill); otherwise it stays as it is.
    int64_t Clip(int64_t at, int64_t blocks, bool* endsFill) const;
    // Delivery reached `runEnd`: the frames whose fill it reached count as delivered when
    // `counted` (a host got them), once each; those whose fill it passed are forgotten.
    void Delivered(int64_t runEnd, bool counted);
    int64_t DeliveredCount() const { return delivered_; }
    // The latest frame counted (-1: none yet).
    int32_t LastDelivered() const { return lastDelivered_; }

  private:
    struct Entry {
        int32_t frame = 0;
        int64_t start = 0;
        int64_t end = 0;
    };
    std::vector<Entry> entries_;
    size_t head_ = 0;
    size_t count_ = 0;
    // The oldest frame has been counted as delivered.
    bool frontCounted_ = false;
    int64_t delivered_ = 0;
    int32_t lastDelivered_ = -1;
};

}  // namespace audiodec
