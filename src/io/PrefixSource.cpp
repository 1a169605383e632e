// The prefix source: the bytes a host read from its stream to probe it, served before the rest.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "io/ByteSource.h"
#include "io/SeekTarget.h"

namespace audiodec {

namespace {

// Joins the prefix and the rest into one stream whose offset 0 is the first prefix byte. position_
// counts over both parts: with a 16-byte prefix and restStart_ 4096, position 20 is offset 4100 of
// the rest.
class PrefixSource final : public ByteSource {
  public:
    // Offsets from prefix->size() on lie in `rest` from restStart on. The first source owns the
    // bytes; its clones borrow them, as a clone may.
    PrefixSource(std::unique_ptr<const std::vector<uint8_t>> owned,
                 std::unique_ptr<ByteSource> rest, int64_t restStart)
        : owned_(std::move(owned)),
          prefix_(owned_.get()),
          rest_(std::move(rest)),
          restStart_(restStart) {}
    PrefixSource(const std::vector<uint8_t>* borrowed, std::unique_ptr<ByteSource> rest,
                 int64_t restStart)
        : prefix_(borrowed), rest_(std::move(rest)), restStart_(restStart) {}

    int64_t Read(void* buffer, int64_t bytes) override {
        if (bytes < 0) {
            return -1;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        const auto held = static_cast<int64_t>(prefix_->size());
        int64_t total = 0;
        if (position_ < held) {
            total = std::min(held - position_, bytes);
            std::memcpy(out, prefix_->data() + position_, static_cast<size_t>(total));
            position_ += total;
        }
        if (total < bytes) {
            // A seekable rest may stand elsewhere after a Seek here or in a fresh clone, so it is
            // moved just before reading, and only if needed. One that cannot seek is moved by
            // these reads alone and is already in place.
            if (rest_->Seekable() && rest_->Tell() != restStart_ + (position_ - held) &&
                rest_->Seek(restStart_ + (position_ - held), 0) < 0) {
                NoteFailure(ERR_READ_FAILED);
                return -1;
            }
            const int64_t got = rest_->Read(out + total, bytes - total);
            // Prefix bytes copied by this call are not reported on failure, though position_ has
            // already moved past them.
            if (got < 0) {
                NoteFailure(rest_->ReadError());
                return -1;
            }
            position_ += got;
            total += got;
        }
        return total;
    }
    int64_t Seek(int64_t offset, int origin) override {
        if (!rest_->Seekable()) {
            return -1;
        }
        int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : -1;
        if (origin == 2) {
            // Asking for the end moves the rest, which the next Read puts back. With restStart_
            // 4096, an end at 5096 and a 16-byte prefix, the base is 1016. A failed seek gives a
            // negative end, below restStart_, and so base -1.
            const int64_t end = rest_->Seek(0, 2);
            base = end < restStart_ ? -1 : end - restStart_ + static_cast<int64_t>(prefix_->size());
        }
        const int64_t target = SeekTargetFrom(base, offset);
        // Only position_ changes here; the rest is not moved until a Read needs it.
        if (target >= 0) {
            position_ = target;
        }
        return target;
    }
    int64_t Tell() override { return rest_->Seekable() ? position_ : -1; }
    bool Seekable() const override { return rest_->Seekable(); }
    std::unique_ptr<ByteSource> Clone() override {
        // The clone starts at position 0 with the same restStart_, as both count offsets in the
        // same underlying stream. It borrows prefix_, so it must not outlive the source that owns
        // the bytes.
        std::unique_ptr<ByteSource> rest = rest_->Clone();
        if (!rest) {
            return nullptr;
        }
        return std::unique_ptr<ByteSource>(new (std::nothrow)
                                               PrefixSource(prefix_, std::move(rest), restStart_));
    }
    // The prefix is only read once copied, so a cursor is the rest's.
    std::unique_ptr<ByteSource> OpenCursor() override {
        std::unique_ptr<ByteSource> rest = rest_->OpenCursor();
        if (!rest) {
            return nullptr;
        }
        // This allocation throws when memory is short, where Clone returns null.
        return std::unique_ptr<ByteSource>(new PrefixSource(prefix_, std::move(rest), restStart_));
    }

  private:
    // Must stay declared before prefix_, which the owning constructor initializes from it; in a
    // clone it is null.
    std::unique_ptr<const std::vector<uint8_t>> owned_;
    const std::vector<uint8_t>* prefix_;
    std::unique_ptr<ByteSource> rest_;
    int64_t restStart_;
    int64_t position_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> OpenPrefixSource(const void* initial, size_t bytes,
                                             std::unique_ptr<ByteSource> rest) {
    if (!rest || (initial == nullptr && bytes > 0)) {
        return nullptr;
    }
    try {
        const auto* first = static_cast<const uint8_t*>(initial);
        auto prefix = std::make_unique<const std::vector<uint8_t>>(first, first + bytes);
        // The rest need not stand at its own offset 0: wherever it is now becomes the place where
        // the prefix ends.
        const int64_t restStart = rest->Seekable() ? rest->Tell() : 0;
        return std::make_unique<PrefixSource>(std::move(prefix), std::move(rest), restStart);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace audiodec
