/*
 * Offers a byte vector as a seekable input or a pipe. Read, Seek and Tell share one position,
 * reached through the user pointer that User() hands out.
 */
#include "support/HostStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace audiodec::test {

HostStream::HostStream(std::vector<uint8_t> bytes, bool seekable, size_t chunk)
    : bytes_(std::move(bytes)), chunk_(chunk) {
    io_.read = &HostStream::Read;
    io_.seek = seekable ? &HostStream::Seek : nullptr;
    io_.tell = seekable ? &HostStream::Tell : nullptr;
}

int64_t HostStream::Read(void* user, void* buffer, int64_t bytes) {
    auto* self = static_cast<HostStream*>(user);
    // At the failing offset even a read of 0 bytes fails.
    if (self->failFrom_ >= 0 && self->position_ >= self->failFrom_) {
        return -1;
    }
    const auto size = static_cast<int64_t>(self->bytes_.size());
    // The floor of 0 covers a position past the end and a negative request. The chunk is capped
    // before the cast because SIZE_MAX would turn into -1.
    int64_t n = std::max<int64_t>(
        0, std::min({bytes, size - self->position_,
                     static_cast<int64_t>(std::min<size_t>(self->chunk_, INT64_MAX))}));
    if (self->failFrom_ >= 0) {
        // Delivers the bytes before the failing offset first: failing from 10, a read of 4 at 8
        // returns 2, and the next returns -1.
        n = std::min(n, self->failFrom_ - self->position_);
    }
    if (n > 0) {
        std::memcpy(buffer, self->bytes_.data() + self->position_, static_cast<size_t>(n));
        self->position_ += n;
    }
    return n;
}

int HostStream::Seek(void* user, int64_t offset, int origin) {
    auto* self = static_cast<HostStream*>(user);
    const int64_t base = origin == 0   ? 0
                         : origin == 1 ? self->position_
                                       : static_cast<int64_t>(self->bytes_.size());
    // An unknown origin got the end as its base above, so it is refused here.
    if (origin < 0 || origin > 2 || base + offset < 0) {
        return -1;
    }
    self->position_ = base + offset;
    return 0;
}

int64_t HostStream::Tell(void* user) {
    return static_cast<HostStream*>(user)->position_;
}

}  // namespace audiodec::test
