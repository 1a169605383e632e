/*
 * Adapts a host's read, seek and tell callbacks to the CIO interface, for reading only. With both
 * seek and tell, requests go to the host and Seek takes position_ from its tell. Without them,
 * bytes taken from the host also enter the ring history_, and consumed_ counts them; Seek may then
 * set position_ back within the ring, and Read serves those bytes before it asks the host for
 * more. A failed host read sets failed_, which nothing here clears.
 */
#include "io/CCallbackIO.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "engine/ErrorCode.h"

namespace audiodec {

CCallbackIO::CCallbackIO(const StreamCallbacks& callbacks, void* user)
    : callbacks_(callbacks),
      user_(user),
      seekable_(callbacks.seek != nullptr && callbacks.tell != nullptr) {
    if (seekable_) {
        position_ = callbacks_.tell(user_);
    } else {
        // Should memory be short, history_ stays empty: reading on still works, but Seek can then
        // neither step back nor skip forward.
        KeepHistory(kDefaultHistory);
    }
}

bool CCallbackIO::KeepHistory(size_t bytes) {
    if (seekable_ || bytes <= history_.size()) {
        return true;
    }
    try {
        // Allocated before anything changes, so a bad_alloc leaves the old ring intact. Slots
        // depend on the ring's size: growing from 4 to 8 with consumed_ at 10, offsets 6 to 9 move
        // from slots 2, 3, 0, 1 to slots 6, 7, 0, 1.
        std::vector<uint8_t> larger(bytes);
        // What is kept moves to its place in the larger ring.
        for (int64_t p = consumed_ - Retained(); p < consumed_; ++p) {
            larger[static_cast<size_t>(p) % bytes] =
                history_[static_cast<size_t>(p) % history_.size()];
        }
        history_ = std::move(larger);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int64_t CCallbackIO::Retained() const {
    return std::min<int64_t>(consumed_, static_cast<int64_t>(history_.size()));
}

bool CCallbackIO::ReadFromHost(uint8_t* buffer, uint32_t bytes, uint32_t* got) {
    *got = 0;
    while (*got < bytes) {
        const int64_t want = bytes - *got;
        const int64_t n = callbacks_.read(user_, buffer + *got, want);
        if (n < 0 || n > want) {
            failed_ = true;
            return false;
        }
        if (n == 0) {
            break;
        }
        *got += static_cast<uint32_t>(n);
    }
    return true;
}

void CCallbackIO::Remember(const uint8_t* bytes, uint32_t count) {
    const size_t room = history_.size();
    if (room == 0) {
        consumed_ += count;
        return;
    }
    // Only the newest `room` bytes can be kept.
    const uint32_t skip = count > room ? count - static_cast<uint32_t>(room) : 0;
    // Skipped bytes still count, which keeps each offset at its own slot. With a ring of 4,
    // consumed_ at 0 and 10 new bytes, 6 are skipped and offsets 6 to 9 fill slots 2, 3, 0, 1 in
    // two runs.
    consumed_ += skip;
    for (uint32_t i = skip; i < count;) {
        const size_t at = static_cast<size_t>(consumed_) % room;
        const size_t run = std::min<size_t>(room - at, count - i);
        std::memcpy(history_.data() + at, bytes + i, run);
        i += static_cast<uint32_t>(run);
        consumed_ += static_cast<int64_t>(run);
    }
}

int CCallbackIO::Open(const char16_t* /*name*/) {
    return -1;
}

int CCallbackIO::Close() {
    return 0;
}

int CCallbackIO::Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
    uint32_t total = 0;
    bool ok = bytesToRead == 0 || buffer != nullptr;
    auto* out = static_cast<uint8_t*>(buffer);
    if (ok && !seekable_ && position_ < consumed_) {
        // Stepped back: first what is kept.
        const auto kept =
            static_cast<uint32_t>(std::min<int64_t>(consumed_ - position_, bytesToRead));
        // Not 0 here: Seek sets position_ below consumed_ only within what the ring keeps.
        const size_t room = history_.size();
        while (total < kept) {
            const size_t at = static_cast<size_t>(position_ + total) % room;
            const size_t run = std::min<size_t>(room - at, kept - total);
            std::memcpy(out + total, history_.data() + at, run);
            total += static_cast<uint32_t>(run);
        }
        position_ += total;
    }
    // Whatever is still wanted lies past the kept bytes, so for a stream position_ equals
    // consumed_ here.
    if (ok && total < bytesToRead) {
        uint32_t got = 0;
        ok = ReadFromHost(out + total, bytesToRead - total, &got);
        if (!seekable_) {
            Remember(out + total, got);
        }
        position_ += got;
        total += got;
    }
    if (bytesRead != nullptr) {
        *bytesRead = total;
    }
    return ok ? ERR_SUCCESS : ERR_READ_FAILED;
}

int CCallbackIO::Write(const void* /*buffer*/, uint32_t /*bytesToWrite*/, uint32_t* bytesWritten) {
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    return ERR_WRITE_FAILED;
}

int CCallbackIO::Seek(int64_t distance, uint32_t origin) {
    if (origin > SEEK_FROM_END) {
        return 0;
    }
    if (seekable_) {
        if (origin == SEEK_FROM_START && distance < 0) {
            return 0;
        }
        if (callbacks_.seek(user_, distance, static_cast<int>(origin)) != 0) {
            failed_ = true;
            return ERR_READ_FAILED;
        }
        position_ = callbacks_.tell(user_);
        return 0;
    }
    if (origin == SEEK_FROM_END) {
        return ERR_UNSEEKABLE;
    }
    int64_t target = 0;
    if (!SeekTarget(origin == SEEK_FROM_START ? 0 : position_, distance, &target)) {
        return 0;
    }
    if (target <= consumed_) {
        // With 1000000 bytes consumed and a full ring of 262144, the oldest offset within reach is
        // 737856.
        if (target < consumed_ - Retained()) {
            return ERR_UNSEEKABLE;
        }
        position_ = target;
        return 0;
    }
    // Forward: read and discard up to the target (or the end of the stream).
    if (history_.empty()) {
        return ERR_READ_FAILED;
    }
    // After a step back, the bytes up to consumed_ have already been taken from the host, so
    // skipping starts there.
    position_ = consumed_;
    std::vector<uint8_t>& scratch = history_;
    while (position_ < target) {
        const size_t at = static_cast<size_t>(consumed_) % scratch.size();
        // Each read stops at the ring's end: at slot 262000 of 262144 at most 144 bytes are read,
        // and the next read starts at slot 0.
        const auto want = static_cast<uint32_t>(
            std::min<int64_t>(target - position_, static_cast<int64_t>(scratch.size() - at)));
        uint32_t got = 0;
        // The bytes land in the history itself, which is where they are kept anyway.
        if (!ReadFromHost(scratch.data() + at, want, &got)) {
            return ERR_READ_FAILED;
        }
        consumed_ += got;
        position_ += got;
        // A short read is the end of the stream; Seek still returns 0, and GetPosition shows where
        // it stopped.
        if (got < want) {
            break;
        }
    }
    return 0;
}

int CCallbackIO::Create(const char16_t* /*name*/) {
    return -1;
}

int CCallbackIO::Delete() {
    return -1;
}

int CCallbackIO::Truncate() {
    return -1;
}

int64_t CCallbackIO::GetPosition() {
    return position_;
}

int64_t CCallbackIO::GetSize() {
    if (!seekable_) {
        return -1;
    }
    // Measured by going to the end and back. position_ is left alone, so it holds only if the way
    // back succeeds; otherwise the input is marked failed.
    const int64_t here = callbacks_.tell(user_);
    if (here < 0 || callbacks_.seek(user_, 0, static_cast<int>(SEEK_FROM_END)) != 0) {
        return -1;
    }
    const int64_t size = callbacks_.tell(user_);
    if (callbacks_.seek(user_, here, static_cast<int>(SEEK_FROM_START)) != 0) {
        failed_ = true;
        return -1;
    }
    return size;
}

int CCallbackIO::GetName(char16_t* buffer) {
    CopyName(std::u16string(), buffer);
    return 0;
}

}  // namespace audiodec
