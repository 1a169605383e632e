// The memory source: the host's bytes, read where they are.
#include <algorithm>
#include <cstring>
#include <new>

#include "io/ByteSource.h"
#include "io/SeekTarget.h"

namespace audiodec {

namespace {

// Reads straight from the caller's memory without copying or owning it, so that memory must
// outlive the source and its clones. Each clone has its own position, starting at 0.
class MemorySource final : public ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t bytes) : data_(data), size_(bytes) {}

    int64_t Read(void* buffer, int64_t bytes) override {
        if (bytes < 0) {
            return -1;
        }
        // A seek may go past the end, and the plain subtraction would then wrap to a huge count.
        const uint64_t left = position_ < size_ ? size_ - position_ : 0;
        const auto take = static_cast<size_t>(std::min<uint64_t>(left, uint64_t(bytes)));
        // With nothing to take, memcpy is not called, so a null data_ of an empty source does not
        // reach it.
        if (take > 0) {
            std::memcpy(buffer, data_ + position_, take);
        }
        position_ += take;
        return static_cast<int64_t>(take);
    }
    int64_t Seek(int64_t offset, int origin) override {
        const int64_t base = origin == 0   ? 0
                             : origin == 1 ? static_cast<int64_t>(position_)
                             : origin == 2 ? static_cast<int64_t>(size_)
                                           : -1;
        // An unknown origin has base -1, which SeekTargetFrom refuses, leaving position_
        // unchanged.
        const int64_t target = SeekTargetFrom(base, offset);
        if (target >= 0) {
            position_ = static_cast<uint64_t>(target);
        }
        return target;
    }
    int64_t Tell() override { return static_cast<int64_t>(position_); }
    bool Seekable() const override { return true; }
    std::unique_ptr<ByteSource> Clone() override {
        return std::unique_ptr<ByteSource>(new (std::nothrow) MemorySource(data_, size_));
    }
    std::unique_ptr<ByteSource> OpenCursor() override {
        // Unlike Clone, this throws std::bad_alloc when memory is short instead of returning null.
        return std::unique_ptr<ByteSource>(new MemorySource(data_, size_));
    }

  private:
    const uint8_t* data_;
    size_t size_;
    uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> OpenMemorySource(const void* data, size_t bytes) {
    if (data == nullptr && bytes > 0) {
        return nullptr;
    }
    return std::unique_ptr<ByteSource>(new (std::nothrow)
                                           MemorySource(static_cast<const uint8_t*>(data), bytes));
}

}  // namespace audiodec
