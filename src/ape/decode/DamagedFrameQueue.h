#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiodec {

// The damaged frames whose fill is in the frame decoder's ring (or partly delivered), oldest
// first, so that delivery can tell which frame a run of fill belongs to. Its room is set once,
// for the most frames the ring can hold; nothing is allocated while decoding.
class DamagedFrameQueue {
  public:
    // False when the room cannot be obtained.
    bool Prepare(size_t room);
    void Clear() { head_ = count_ = 0; }
    bool Empty() const { return count_ == 0; }
    // The oldest frame; only when not Empty.
    int32_t Front() const { return frames_[head_]; }
    void Push(int32_t frame);
    void Pop();

  private:
    std::vector<int32_t> frames_;
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace audiodec
