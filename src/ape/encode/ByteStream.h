#pragma once

#include <cstddef>
#include <cstdint>

namespace audiodec {

// Bytes read front to back: a file, a pipe, memory.
class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // Up to size bytes into destination: the number read, 0 at the end, -1 on failure.
    virtual int64_t Read(uint8_t* destination, size_t size) = 0;
    // Bytes left to read, -1 when that cannot be known (a pipe).
    virtual int64_t Remaining() const { return -1; }

    // Reads until size bytes or the end: the number read, -1 on failure.
    int64_t ReadFully(uint8_t* destination, size_t size);
};

// Bytes the caller keeps alive.
class MemoryByteStream final : public ByteStream {
  public:
    MemoryByteStream(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    int64_t Read(uint8_t* destination, size_t size) override;
    int64_t Remaining() const override { return static_cast<int64_t>(size_ - position_); }

  private:
    const uint8_t* bytes_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace audiodec
