#include "mp3/RecentBytes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace audiodec {

namespace {

constexpr auto kKeptBytes = static_cast<int64_t>(RecentBytes::kKept);

size_t RingIndex(int64_t offset) {
    return static_cast<size_t>(offset % kKeptBytes);
}

}  // namespace

bool RecentBytes::Allocate() {
    try {
        ring_.resize(kKept);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Clear();
    return true;
}

void RecentBytes::Clear() {
    start_ = end_ = 0;
    pin_ = -1;
    pinnedHeld_ = 0;
}

void RecentBytes::Put(int64_t offset, const uint8_t* bytes, size_t count) {
    if (ring_.empty() || offset < 0 || count == 0) {
        return;
    }
    if (pin_ >= 0) {
        const int64_t from = std::max(offset, pin_);
        const int64_t to =
            std::min(offset + static_cast<int64_t>(count), pin_ + static_cast<int64_t>(kPinned));
        for (int64_t at = from; at < to; ++at) {
            pinned_[at - pin_] = bytes[at - offset];
            pinnedHeld_ |= uint32_t{1} << (at - pin_);
        }
    }
    if (offset < start_ || offset > end_) {
        start_ = end_ = offset;  // not next to what is kept: the window starts afresh
    }
    // Only the last kKept bytes of a long read can be kept.
    if (count > kKept) {
        bytes += count - kKept;
        offset += static_cast<int64_t>(count - kKept);
        count = kKept;
    }
    for (size_t done = 0; done < count;) {
        const size_t at = RingIndex(offset + static_cast<int64_t>(done));
        const size_t run = std::min(count - done, kKept - at);
        std::memcpy(ring_.data() + at, bytes + done, run);
        done += run;
    }
    end_ = std::max(end_, offset + static_cast<int64_t>(count));
    start_ = std::max(start_, end_ - kKeptBytes);
}

bool RecentBytes::HeldInWindow(int64_t offset, size_t count) const {
    return offset >= start_ && offset + static_cast<int64_t>(count) <= end_;
}

bool RecentBytes::Get(int64_t offset, uint8_t* out, size_t count) const {
    if (ring_.empty() || count > kKept) {
        return false;
    }
    if (HeldInWindow(offset, count)) {
        for (size_t done = 0; done < count;) {
            const size_t at = RingIndex(offset + static_cast<int64_t>(done));
            const size_t run = std::min(count - done, kKept - at);
            std::memcpy(out + done, ring_.data() + at, run);
            done += run;
        }
        return true;
    }
    if (pin_ < 0 || offset < pin_ ||
        offset + static_cast<int64_t>(count) > pin_ + static_cast<int64_t>(kPinned)) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const auto slot = static_cast<size_t>(offset - pin_) + i;
        if ((pinnedHeld_ & (uint32_t{1} << slot)) == 0) {
            return false;
        }
        out[i] = pinned_[slot];
    }
    return true;
}

void RecentBytes::Pin(int64_t offset) {
    pin_ = offset;
    pinnedHeld_ = 0;
    for (size_t i = 0; i < kPinned; ++i) {
        if (HeldInWindow(offset + static_cast<int64_t>(i), 1)) {
            pinned_[i] = ring_[RingIndex(offset + static_cast<int64_t>(i))];
            pinnedHeld_ |= uint32_t{1} << i;
        }
    }
}

void RecentBytesSource::Attach(ByteSource* input) {
    input_ = input;
    const int64_t at = input->Tell();
    position_ = at >= 0 ? at : 0;
    kept_->Clear();
}

int64_t RecentBytesSource::Read(void* buffer, int64_t bytes) {
    const int64_t got = input_->Read(buffer, bytes);
    if (got < 0) {
        NoteFailure(input_->Failed() ? input_->ReadError() : ERR_READ_FAILED);
        return got;
    }
    kept_->Put(position_, static_cast<const uint8_t*>(buffer), static_cast<size_t>(got));
    position_ += got;
    return got;
}

int64_t RecentBytesSource::Seek(int64_t offset, int origin) {
    const int64_t at = input_->Seek(offset, origin);
    if (at >= 0) {
        position_ = at;
    }
    return at;
}

}  // namespace audiodec
