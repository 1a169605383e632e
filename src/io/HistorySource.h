#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/ByteSource.h"

namespace audiodec {

// A stream that cannot seek, read front to back once, keeping its latest bytes so that a reader
// may step back within them: a forward seek reads and discards, a seek further back than what
// is kept, or from the end, fails. It knows its position, though it is not Seekable.
class HistorySource final : public ByteSource {
  public:
    // Enough for the APE header analysis, which steps back at most one search block.
    static constexpr size_t kDefaultHistory = size_t{256} * 1024;

    // Null when memory is short.
    static std::unique_ptr<HistorySource> Over(std::unique_ptr<ByteSource> stream);

    // Keeps at least `bytes` of what is read from now on (and what is kept already); false when
    // memory is short (the history then stays as it was).
    bool KeepHistory(size_t bytes);

    // The earliest offset still kept, and the offset just past everything taken from the stream.
    int64_t OldestKept() const { return consumed_ - Retained(); }
    int64_t Consumed() const { return consumed_; }

    int64_t Read(void* buffer, int64_t bytes) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Tell() override { return position_; }
    bool Seekable() const override { return false; }
    std::unique_ptr<ByteSource> Clone() override { return nullptr; }

  private:
    explicit HistorySource(std::unique_ptr<ByteSource> stream) : stream_(std::move(stream)) {}

    // What the stream gives into `out`, remembered: bytes, or -1 with the failure noted.
    int64_t Take(uint8_t* out, int64_t bytes);
    void Remember(const uint8_t* bytes, int64_t count);
    int64_t Retained() const;
    int64_t SkipForwardTo(int64_t target);

    std::unique_ptr<ByteSource> stream_;
    int64_t position_ = 0;
    // Bytes taken from the stream so far; the byte at offset p is kept at
    // history_[p % history_.size()] while p >= consumed_ - Retained().
    int64_t consumed_ = 0;
    std::vector<uint8_t> history_;
};

}  // namespace audiodec
