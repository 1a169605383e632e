/*
 * Owns a descriptor and wraps the system calls made on it. Each single call is repeated while a
 * signal interrupts it, and the whole transfers loop over such calls until the count is met, a
 * read finds the end, or a call fails. A failure partway returns -1, so the number of bytes
 * already moved is lost to the caller.
 */
#include "io/FileDescriptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace audiodec {

namespace {

// errno is looked at only after a negative result, because a successful call may leave an old
// value there. Each repeat uses the same arguments.
template <typename Call>
auto Retrying(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) {
        result = call();
    }
    return result;
}

// One call never moves more than this, so that its count fits every type on the way.
constexpr size_t kLargestTransfer = size_t{1} << 30;

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

FileDescriptor FileDescriptor::Open(const char* path, int flags, mode_t mode, bool allowFolder) {
    FileDescriptor file(OpenRaw(path, flags | O_CLOEXEC, mode));
    if (!file.Valid() || allowFolder) {
        return file;
    }
    struct stat info;
    const bool statted = ::fstat(file.Get(), &info) == 0;
    // Opening a folder for reading succeeds on Linux, so it can only be refused by checking the
    // type after the open.
    if (!statted || S_ISDIR(info.st_mode)) {
        // The reason is saved first because closing may overwrite errno, which callers read when
        // the result is invalid.
        const int error = statted ? EISDIR : errno;
        file.Close();
        errno = error;
    }
    return file;
}

void FileDescriptor::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // The reset makes a second Close, or the destructor after it, do nothing.
        fd_ = -1;
    }
}

int64_t FileDescriptor::Size() const {
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.st_size);
}

FileIdentity FileDescriptor::Identity() const {
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        return FileIdentity{};
    }
    return IdentityFromStat(info);
}

int FileDescriptor::OpenRaw(const char* path, int flags, mode_t mode) {
    return Retrying([&] { return ::open(path, flags, mode); });
}

ssize_t FileDescriptor::PReadOnce(int fd, void* buffer, size_t count, off_t offset) {
    return Retrying([&] { return ::pread(fd, buffer, count, offset); });
}

ssize_t FileDescriptor::PWriteOnce(int fd, const void* buffer, size_t count, off_t offset) {
    return Retrying([&] { return ::pwrite(fd, buffer, count, offset); });
}

int FileDescriptor::Truncate(int fd, off_t length) {
    return Retrying([&] { return ::ftruncate(fd, length); });
}

int FileDescriptor::Sync(int fd) {
    return Retrying([&] { return ::fsync(fd); });
}

int FileDescriptor::Flock(int fd, int operation) {
    return Retrying([&] { return ::flock(fd, operation); });
}

// Uses the descriptor's own offset and moves it, so it also works on pipes, where positional reads
// fail.
int64_t FileDescriptor::ReadAll(int fd, void* buffer, size_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        // A request for 2.5 GiB goes out as 1 GiB, 1 GiB and 512 MiB, if each call is met in full.
        const size_t want = std::min(count - done, kLargestTransfer);
        const ssize_t got = Retrying([&] { return ::read(fd, out + done, want); });
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t FileDescriptor::PReadAll(int fd, void* buffer, size_t count, int64_t offset) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t want = std::min(count - done, kLargestTransfer);
        // A short read is not taken as the end: the next call continues at offset plus done, and
        // only a result of 0 stops the loop.
        const ssize_t got = PReadOnce(fd, out + done, want,
                                      static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t FileDescriptor::PWriteAll(int fd, const void* buffer, size_t count, int64_t offset) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t want = std::min(count - done, kLargestTransfer);
        const ssize_t put = PWriteOnce(fd, in + done, want,
                                       static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (put <= 0) {
            // A write that moves nothing would repeat forever: the disk is full or the file ends.
            if (put == 0) {
                errno = ENOSPC;
            }
            // Bytes written by earlier rounds stay in the file even though the call reports
            // failure.
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

FileIdentity IdentityFromStat(const struct stat& info) {
    FileIdentity identity;
    // The default record has this false and so matches nothing, not even another default one;
    // setting it lets the comparisons succeed.
    identity.known = true;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<int64_t>(info.st_size);
    identity.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return identity;
}

}  // namespace audiodec
