#pragma once

#include <cstdint>
#include <memory>

namespace audiodec {

// Decoded PCM waiting to be delivered. Blocks are written in place at WritePointer; a reserve of
// `endCap` bytes behind the wrap point means a write of up to endCap bytes never has to be split.
// One byte always stays free so that head == tail means empty.
class CCircleBuffer {
  public:
    CCircleBuffer() = default;
    virtual ~CCircleBuffer() = default;
    CCircleBuffer(const CCircleBuffer&) = delete;
    CCircleBuffer& operator=(const CCircleBuffer&) = delete;

    // Replaces the storage; false when it cannot be obtained (the ring is then unprepared).
    bool Prepare(int32_t size, int32_t cap);
    int32_t FreeBytes() const;
    int32_t UsedBytes() const;
    void MakeEmpty();
    uint8_t* WritePointer() { return data_.get() + tail_; }
    void CommitWrite(int32_t n) {
        tail_ += n;
        if (tail_ >= total_ - endCap_) {
            end_ = tail_;
            tail_ = 0;
        }
    }
    // `bytes` of whole blocks of `align` bytes, copied from `source` (`fill` bytes for null): no
    // more than the reserve at a time and never past the block that reaches the wrap point, so
    // the ring wraps exactly where block-by-block writing would wrap it. The room must be free.
    void WriteBlocks(const uint8_t* source, uint8_t fill, int64_t bytes, int32_t align);
    // Copies n bytes out (at most two copies) and drops them; 0 for a null destination or n <= 0.
    int32_t Take(uint8_t* destination, int32_t n);
    void DropHead(int32_t n);
    // DropHead for n bytes known to be held.
    void DropHeld(int32_t n) {
        head_ += n;
        if (head_ >= end_) {
            head_ -= end_;
        }
    }
    void DropTail(int32_t n);

    // The write position at or past which the next commit wraps to the start.
    int32_t WrapPoint() const { return total_ - endCap_; }
    int32_t Head() const { return head_; }
    int32_t Tail() const { return tail_; }
    int32_t End() const { return end_; }
    const uint8_t* Data() const { return data_.get(); }

  private:
    int32_t total_ = 0;
    int32_t endCap_ = 0;
    int32_t end_ = 0;
    int32_t head_ = 0;
    int32_t tail_ = 0;
    std::unique_ptr<uint8_t[]> data_;
};

}  // namespace audiodec
