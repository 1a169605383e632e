#include "FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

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

}  // namespace audiodec::fuzz
