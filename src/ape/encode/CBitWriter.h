#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiodec {

// The frame data as one bitstream. Bytes are kept in stream order (byte i holds stream bits 8i to
// 8i + 7, first bit most significant); the file stores the stream as 32-bit little-endian words,
// which FileBytes produces.
class CBitWriter {
  public:
    size_t Size() const { return bytes_.size(); }
    void Reserve(size_t bytes) { bytes_.reserve(bytes); }

    void PutByte(uint8_t value) { bytes_.push_back(value); }
    // 32 raw bits, most significant first.
    void PutWord(uint32_t value);
    uint8_t& At(size_t index) { return bytes_[index]; }
    uint8_t At(size_t index) const { return bytes_[index]; }
    // Drops everything from byte `size` on.
    void Truncate(size_t size) { bytes_.resize(size); }

    const std::vector<uint8_t>& StreamBytes() const { return bytes_; }
    // The stream padded with zero bytes to whole words, each word stored little-endian.
    std::vector<uint8_t> FileBytes() const;

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace audiodec
