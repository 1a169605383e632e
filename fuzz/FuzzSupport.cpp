#include "FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace audiodec::fuzz {

MemoryFile::MemoryFile(const uint8_t* data, size_t size) {
    fd_ = memfd_create("audiodec-fuzz", MFD_CLOEXEC);
    if (fd_ < 0) {
        return;
    }
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd_, data + written, size - written);
        if (n <= 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        written += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

int64_t MemoryStream::Read(void* user, void* buffer, int64_t bytes) {
    auto* self = static_cast<MemoryStream*>(user);
    const auto size = static_cast<int64_t>(self->size_);
    const int64_t n = std::max<int64_t>(
        0, std::min({bytes, size - self->position_,
                     static_cast<int64_t>(std::min<size_t>(self->piece_, INT64_MAX))}));
    if (n > 0) {
        std::memcpy(buffer, self->data_ + self->position_, static_cast<size_t>(n));
        self->position_ += n;
    }
    return n;
}

int MemoryStream::Seek(void* user, int64_t offset, int origin) {
    auto* self = static_cast<MemoryStream*>(user);
    const int64_t base = origin == 0   ? 0
                         : origin == 1 ? self->position_
                                       : static_cast<int64_t>(self->size_);
    if (origin < 0 || origin > 2 || offset < -base || offset > INT64_MAX - base) {
        return -1;
    }
    self->position_ = base + offset;
    return 0;
}

int64_t MemoryStream::Tell(void* user) {
    return static_cast<MemoryStream*>(user)->position_;
}

}  // namespace audiodec::fuzz
