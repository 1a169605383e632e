/*
 * Remembers the bytes a decoder has lately read, by their offset in the input, and lets others
 * look back at them or a little ahead without disturbing the reading. RecentBytesSource::Read
 * passes the input on and records each piece with RecentBytes::Put. Peek serves offsets already
 * read from that record and later ones from a buffer filled early, which Read then hands out
 * first. Both Allocate calls come before use, and Attach before the first Read, Peek or Seek.
 */
#include "mp3/RecentBytes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace audiodec {

namespace {

constexpr auto kKeptBytes = static_cast<int64_t>(RecentBytes::kKept);

// Every offset has a fixed slot, shared with offsets kKept bytes apart; the window [start_, end_)
// is never longer than kKept, so no two offsets in it collide.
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
    // Pinned bytes are copied aside as they pass, so they outlast the window moving on. Bit n of
    // pinnedHeld_ says that byte pin_ + n has been seen.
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
        // A run stops at the end of the ring and the next one carries on at slot 0.
        const size_t run = std::min(count - done, kKept - at);
        std::memcpy(ring_.data() + at, bytes + done, run);
        done += run;
    }
    end_ = std::max(end_, offset + static_cast<int64_t>(count));
    // Were kKept 1000, adding 300 bytes to a window of 0 to 1000 would move it to 300 to 1300.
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
    // The range must lie wholly in the window or wholly in the pinned bytes; the two are not
    // pieced together.
    if (pin_ < 0 || offset < pin_ ||
        offset + static_cast<int64_t>(count) > pin_ + static_cast<int64_t>(kPinned)) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const auto slot = static_cast<size_t>(offset - pin_) + i;
        // A gap ends the copy partway, so `out` may be partly written when this returns false.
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
    // Takes over what the window still holds; bytes not read yet are filled in by later Puts.
    for (size_t i = 0; i < kPinned; ++i) {
        if (HeldInWindow(offset + static_cast<int64_t>(i), 1)) {
            pinned_[i] = ring_[RingIndex(offset + static_cast<int64_t>(i))];
            pinnedHeld_ |= uint32_t{1} << i;
        }
    }
}

bool RecentBytesSource::Allocate() {
    try {
        ahead_.resize(kAhead);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Forgets everything held from an earlier input, since its offsets would mean other bytes here.
void RecentBytesSource::Attach(ByteSource* input) {
    input_ = input;
    const int64_t at = input->Tell();
    position_ = at >= 0 ? at : 0;
    aheadStart_ = aheadEnd_ = 0;
    aheadFailed_ = false;
    kept_->Clear();
}

bool RecentBytesSource::Peek(int64_t offset, uint8_t* out, size_t count) {
    if (offset < position_) {
        return kept_->Get(offset, out, count);
    }
    // Counted from the next byte Read will deliver: peeking 4 bytes at position_ + 6 needs 10
    // bytes held ahead, and ahead_ must have room for them.
    const auto from = static_cast<size_t>(offset - position_);
    if (from + count > ahead_.size()) {
        return false;
    }
    // Moves the unread bytes to the front, so that ahead_[0] is the byte at position_ and `from`
    // can index the buffer directly.
    if (aheadStart_ > 0) {
        std::memmove(ahead_.data(), ahead_.data() + aheadStart_, aheadEnd_ - aheadStart_);
        aheadEnd_ -= aheadStart_;
        aheadStart_ = 0;
    }
    while (aheadEnd_ < from + count && !aheadFailed_) {
        const int64_t got =
            input_->Read(ahead_.data() + aheadEnd_, static_cast<int64_t>(from + count - aheadEnd_));
        if (got <= 0) {
            // A failure is kept for Read to report in its turn. The end of the input is not: Read
            // simply asks the input again.
            aheadFailed_ = got < 0;
            break;
        }
        aheadEnd_ += static_cast<size_t>(got);
    }
    if (aheadEnd_ < from + count) {
        return false;
    }
    std::memcpy(out, ahead_.data() + from, count);
    return true;
}

int64_t RecentBytesSource::Read(void* buffer, int64_t bytes) {
    int64_t got = 0;
    if (aheadEnd_ > aheadStart_ && bytes > 0) {
        // May be fewer than asked for: with 10 bytes held ahead, a read of 4096 returns 10 and the
        // next one goes on to the input.
        got = std::min(bytes, static_cast<int64_t>(aheadEnd_ - aheadStart_));
        std::memcpy(buffer, ahead_.data() + aheadStart_, static_cast<size_t>(got));
        aheadStart_ += static_cast<size_t>(got);
    } else if (aheadFailed_) {
        aheadFailed_ = false;
        NoteFailure(input_->Failed() ? input_->ReadError() : ERR_READ_FAILED);
        return -1;
    } else {
        got = input_->Read(buffer, bytes);
        if (got < 0) {
            NoteFailure(input_->Failed() ? input_->ReadError() : ERR_READ_FAILED);
            return got;
        }
    }
    // Peeked bytes are recorded only here, once read, so the record grows in the order of
    // position_.
    kept_->Put(position_, static_cast<const uint8_t*>(buffer), static_cast<size_t>(got));
    position_ += got;
    return got;
}

int64_t RecentBytesSource::Seek(int64_t offset, int origin) {
    // The input stands past what is held ahead: a move from here is made from the start.
    const int64_t at =
        origin == 1 ? input_->Seek(position_ + offset, 0) : input_->Seek(offset, origin);
    // A failed seek leaves the position and the bytes held ahead as they were. After a good one
    // the record stays, and Put starts its window afresh if the next bytes do not adjoin it.
    if (at >= 0) {
        position_ = at;
        aheadStart_ = aheadEnd_ = 0;
        aheadFailed_ = false;
    }
    return at;
}

}  // namespace audiodec
