/*
 * Serves a byte vector through the AudiodecIo callbacks. The callbacks are static and find their
 * object through the user pointer, so Io() must be paired with User() of the same object.
 */
#include "support/HostInput.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace audiodec::test {

HostInput::HostInput(std::vector<uint8_t> bytes, bool seekable, int64_t largestRead)
    : bytes_(std::move(bytes)),
      io_{ReadBytes, seekable ? SeekTo : nullptr, seekable ? Tell : nullptr},
      largestRead_(largestRead) {}

int64_t HostInput::ReadBytes(void* user, void* buffer, int64_t bytes) {
    auto* self = static_cast<HostInput*>(user);
    if (bytes < 0) {
        return -1;
    }
    const auto size = static_cast<int64_t>(self->bytes_.size());
    // After a seek past the end this yields a read of 0 bytes and brings the position back to the
    // end.
    const int64_t at = std::min(self->position_, size);
    const int64_t take = std::min({bytes, size - at, self->largestRead_});
    // The whole read is refused, not shortened: failing from 10, a read of 4 at 8 returns -1 and
    // leaves the position at 8.
    if (self->failFrom_ >= 0 && take > 0 && at + take > self->failFrom_) {
        return -1;
    }
    std::memcpy(buffer, self->bytes_.data() + at, static_cast<size_t>(take));
    self->position_ = at + take;
    return take;
}

int HostInput::SeekTo(void* user, int64_t offset, int origin) {
    auto* self = static_cast<HostInput*>(user);
    // Rejected seeks count too.
    ++self->seeks_;
    const int64_t base = origin == 0   ? 0
                         : origin == 1 ? self->position_
                         : origin == 2 ? static_cast<int64_t>(self->bytes_.size())
                                       : -1;
    if (base < 0 || base + offset < 0) {
        return -1;
    }
    self->position_ = base + offset;
    return 0;
}

int64_t HostInput::Tell(void* user) {
    return static_cast<HostInput*>(user)->position_;
}

}  // namespace audiodec::test
