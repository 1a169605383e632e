#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiodec {

// The frame data as one bitstream. Bytes are kept in stream order (byte i holds stream bits 8i to
// 8i + 7, first bit most significant); the file stores the stream as 32-bit little-endian words,
// which FileBytes and TakeWords produce. Positions count from the start of the stream, also once
// its front has been taken away.
class BitWriter {
  public:
    // Bytes written so far, taken ones included.
    size_t Size() const { return taken_ + bytes_.size(); }
    void Reserve(size_t bytes) { bytes_.reserve(bytes); }

    void PutByte(uint8_t value) { bytes_.push_back(value); }
    // 32 raw bits, most significant first.
    void PutWord(uint32_t value);
    // A position not taken yet.
    uint8_t& At(size_t index) { return bytes_[index - taken_]; }
    uint8_t At(size_t index) const { return bytes_[index - taken_]; }
    // Drops everything from byte `size` on (not below what was taken).
    void Truncate(size_t size) { bytes_.resize(size - taken_); }

    // The bytes held (from the first one not taken).
    const std::vector<uint8_t>& StreamBytes() const { return bytes_; }
    // The stream padded with zero bytes to whole words, each word stored little-endian.
    std::vector<uint8_t> FileBytes() const;
    // Appends the whole words before position `end` (rounded down to a word) to *file in file
    // order and forgets them; with end at Size() and pad set, a last partial word goes too,
    // padded with zero bytes. Those positions must never change again.
    void TakeWords(size_t end, bool pad, std::vector<uint8_t>* file);

  private:
    std::vector<uint8_t> bytes_;
    size_t taken_ = 0;  // a multiple of 4
};

}  // namespace audiodec
