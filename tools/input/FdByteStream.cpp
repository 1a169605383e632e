/*
 * Reads a file or standard input front to back through its descriptor. Peek keeps the bytes it
 * takes in peeked_, and Read hands those out before it touches the descriptor again, so Peek
 * belongs before the first Read. position_ counts delivered bytes, not fetched ones, so peeked
 * bytes still count as remaining.
 */
#include "input/FdByteStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace audiodec::cli {

FdByteStream::~FdByteStream() {
    if (fd_ > 0) {
        ::close(fd_);
    }
}

int FdByteStream::Open(const std::string& path) {
    const int fd = path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        // errno means nothing when fstat succeeded on a folder; it is saved here because close may
        // change it.
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        if (fd > 0) {
            ::close(fd);
        }
        return error;
    }
    fd_ = fd;
    if (S_ISREG(status.st_mode)) {
        // Standard input may be a file already partly read.
        const off_t at = fd == 0 ? ::lseek(fd, 0, SEEK_CUR) : 0;
        // A 1000-byte file of which 200 are already read counts as 800; a failed lseek counts as 0
        // read.
        size_ = status.st_size - std::max<off_t>(at, 0);
    }
    return 0;
}

int64_t FdByteStream::ReadFd(uint8_t* destination, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd_, destination, size);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            error_ = errno;
            return -1;
        }
    }
}

int64_t FdByteStream::Read(uint8_t* destination, size_t size) {
    // May return less than asked although more follows: with 12 bytes peeked, a read of 4096 gives
    // 12. A result of 0 is the end.
    if (peekedSent_ < peeked_.size()) {
        const size_t count = std::min(size, peeked_.size() - peekedSent_);
        std::memcpy(destination, peeked_.data() + peekedSent_, count);
        peekedSent_ += count;
        position_ += static_cast<int64_t>(count);
        return static_cast<int64_t>(count);
    }
    const int64_t got = ReadFd(destination, size);
    if (got > 0) {
        position_ += got;
    }
    return got;
}

int64_t FdByteStream::Remaining() const {
    return size_ < 0 ? -1 : std::max<int64_t>(size_ - position_, 0);
}

bool FdByteStream::Peek(size_t size, std::vector<uint8_t>* bytes) {
    // A pipe may deliver its bytes in pieces, so reading goes on until enough are there or the
    // input ends.
    while (peeked_.size() < size) {
        const size_t at = peeked_.size();
        peeked_.resize(size);
        const int64_t got = ReadFd(peeked_.data() + at, size - at);
        peeked_.resize(at + static_cast<size_t>(std::max<int64_t>(got, 0)));
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
    }
    bytes->assign(peeked_.data(), peeked_.data() + std::min(size, peeked_.size()));
    return true;
}

}  // namespace audiodec::cli
