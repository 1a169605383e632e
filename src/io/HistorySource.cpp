/*
 * Puts a ring buffer behind a forward-only stream, so that a reader can go back over recent bytes.
 * Take and SkipForwardTo bring bytes in, and both advance consumed_ as they fill the ring. Read
 * copies from the ring while position_ is behind consumed_ and then turns to the stream; Seek
 * either moves position_ within the kept range or reads ahead. The ring must have a size before
 * anything is read, because slots are found modulo that size, so Over gives it one before handing
 * the source out.
 */
#include "io/HistorySource.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "io/SeekTarget.h"

namespace audiodec {

std::unique_ptr<HistorySource> HistorySource::Over(std::unique_ptr<ByteSource> stream) {
    if (!stream) {
        return nullptr;
    }
    std::unique_ptr<HistorySource> source(new (std::nothrow) HistorySource(std::move(stream)));
    if (source && !source->KeepHistory(kDefaultHistory)) {
        return nullptr;
    }
    return source;
}

bool HistorySource::KeepHistory(size_t bytes) {
    if (bytes <= history_.size()) {
        return true;
    }
    try {
        // While the ring is still empty Retained() is 0, so the loop does not run and nothing is
        // taken modulo zero.
        std::vector<uint8_t> larger(bytes);
        // What is kept moves to its place in the larger ring.
        for (int64_t p = consumed_ - Retained(); p < consumed_; ++p) {
            // The slot depends on the ring size, so a plain block copy would misplace bytes.
            // Growing from 4 to 8 with consumed_ at 6 moves offsets 2 to 5 from slots 2, 3, 0, 1
            // to slots 2, 3, 4, 5.
            larger[static_cast<size_t>(p) % bytes] =
                history_[static_cast<size_t>(p) % history_.size()];
        }
        history_ = std::move(larger);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int64_t HistorySource::Retained() const {
    return std::min<int64_t>(consumed_, static_cast<int64_t>(history_.size()));
}

void HistorySource::Remember(const uint8_t* bytes, int64_t count) {
    const auto room = static_cast<int64_t>(history_.size());
    // Only the newest `room` bytes can be kept.
    const int64_t skip = count > room ? count - room : 0;
    // Skipped bytes still count as consumed, which keeps offsets and slots in step. With room 4,
    // consumed_ 3 and count 10, six are skipped and the last four go to slots 1, 2, 3 and 0.
    consumed_ += skip;
    for (int64_t i = skip; i < count;) {
        const int64_t at = consumed_ % room;
        const int64_t run = std::min(room - at, count - i);
        std::memcpy(history_.data() + at, bytes + i, static_cast<size_t>(run));
        i += run;
        consumed_ += run;
    }
}

int64_t HistorySource::Take(uint8_t* out, int64_t bytes) {
    const int64_t got = stream_->Read(out, bytes);
    if (got < 0) {
        NoteFailure(stream_->ReadError());
        return -1;
    }
    Remember(out, got);
    return got;
}

int64_t HistorySource::Read(void* buffer, int64_t bytes) {
    if (bytes < 0 || (bytes > 0 && buffer == nullptr)) {
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t total = 0;
    if (position_ < consumed_) {
        // Stepped back: first what is kept.
        const int64_t kept = std::min(consumed_ - position_, bytes);
        const auto room = static_cast<int64_t>(history_.size());
        while (total < kept) {
            const int64_t at = (position_ + total) % room;
            const int64_t run = std::min(room - at, kept - total);
            std::memcpy(out + total, history_.data() + at, static_cast<size_t>(run));
            total += run;
        }
        position_ += total;
    }
    // Bytes are still wanted only when the kept ones ran out, so position_ now equals consumed_
    // and the stream's next byte is the right one.
    if (total < bytes) {
        const int64_t got = Take(out + total, bytes - total);
        if (got < 0) {
            position_ = consumed_;
            return -1;
        }
        position_ += got;
        total += got;
    }
    return total;
}

int64_t HistorySource::SkipForwardTo(int64_t target) {
    position_ = consumed_;
    // The bytes land in the history itself, which is where they are kept anyway.
    const auto room = static_cast<int64_t>(history_.size());
    while (position_ < target) {
        const int64_t at = consumed_ % room;
        // Each read stops at the ring's end, since the stream needs one contiguous block to write
        // into.
        const int64_t want = std::min(target - position_, room - at);
        const int64_t got = stream_->Read(history_.data() + at, want);
        if (got < 0) {
            NoteFailure(stream_->ReadError());
            return -1;
        }
        consumed_ += got;
        position_ += got;
        // A short read is taken as the end of the stream, so the returned position can lie before
        // the target.
        if (got < want) {
            break;
        }
    }
    return position_;
}

int64_t HistorySource::Seek(int64_t offset, int origin) {
    if (origin != 0 && origin != 1) {
        return -1;
    }
    const int64_t target = SeekTargetFrom(origin == 0 ? 0 : position_, offset);
    if (target < 0) {
        return -1;
    }
    if (target <= consumed_) {
        // With a full ring of 262144 bytes and 300000 consumed, offset 37856 is the oldest that
        // can be reached; a refused seek leaves position_ alone.
        if (target < consumed_ - Retained()) {
            return -1;
        }
        position_ = target;
        return target;
    }
    return SkipForwardTo(target);
}

}  // namespace audiodec
