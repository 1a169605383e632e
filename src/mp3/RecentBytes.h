#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/ByteSource.h"

namespace audiodec {

// The latest bytes a decoder read, by their offset in its input, so that the frames it decodes
// can be checked after it has taken them: their side information and CRC, and what lies between
// two frames. A read that lands outside what is kept (libmpg123 looks at the input's end when it
// opens) starts the window afresh.
class RecentBytes {
  public:
    static constexpr size_t kKept = size_t{64} * 1024;
    // Kept beyond the window: the first bytes behind a frame, which a large tag there would push
    // out before the next frame is met.
    static constexpr size_t kPinned = 16;

    // Sized once; false when memory is short.
    bool Allocate();
    void Clear();
    // `count` bytes read at `offset`.
    void Put(int64_t offset, const uint8_t* bytes, size_t count);
    // Copies the bytes at [offset, offset + count) when all of them are kept.
    bool Get(int64_t offset, uint8_t* out, size_t count) const;
    // Keeps the kPinned bytes at `offset` from now on (those kept already, and those read later).
    void Pin(int64_t offset);

  private:
    bool HeldInWindow(int64_t offset, size_t count) const;

    std::vector<uint8_t> ring_;  // the byte at offset p at ring_[p % kKept]
    int64_t start_ = 0;          // the window [start_, end_) of kept bytes
    int64_t end_ = 0;
    int64_t pin_ = -1;
    uint8_t pinned_[kPinned] = {};
    uint32_t pinnedHeld_ = 0;  // bit i: pinned_[i] is held
};

// What a decoder reads through: `input`'s bytes, each one kept in `kept` as it passes. Bytes
// ahead of the decoder can be looked at first (whether a frame follows one met after damage),
// on any input: they are held and given to the decoder as it reads on.
class RecentBytesSource : public ByteSource {
  public:
    static constexpr size_t kAhead = 8192;

    explicit RecentBytesSource(RecentBytes* kept) : kept_(kept) {}

    // Sized once; false when memory is short.
    bool Allocate();
    // Reads `input` (which must outlive the reads) from its current position on; the kept bytes
    // start afresh.
    void Attach(ByteSource* input);
    // Copies the `count` bytes at `offset`, read already or no more than kAhead ahead; false
    // when they are not there (the input ends or fails before them).
    bool Peek(int64_t offset, uint8_t* out, size_t count);

    int64_t Read(void* buffer, int64_t bytes) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Tell() override { return position_; }
    bool Seekable() const override { return input_ != nullptr && input_->Seekable(); }
    std::unique_ptr<ByteSource> Clone() override { return nullptr; }

  private:
    RecentBytes* kept_;
    ByteSource* input_ = nullptr;
    int64_t position_ = 0;
    // Bytes from position_ on, read ahead and not yet given; the input's failure behind them.
    std::vector<uint8_t> ahead_;
    size_t aheadStart_ = 0;
    size_t aheadEnd_ = 0;
    bool aheadFailed_ = false;
};

}  // namespace audiodec
