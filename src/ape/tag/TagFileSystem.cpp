/*
 * Forwards each file operation to its system call, repeating those wrapped in Retrying when a
 * signal interrupts them. On top of these stand a lock attempt with a time limit and a reading of
 * an open file's identity. Both go through the TagFileSystem they are given, so a substituted one
 * sees their calls too.
 */
#include "ape/tag/TagFileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace audiodec {

namespace {

// Calls again while a signal interrupts the call.
template <typename Call>
auto Retrying(Call call) {
    auto result = call();
    // errno counts only after a failure; a successful call may leave an old EINTR in it.
    while (result < 0 && errno == EINTR) {
        result = call();
    }
    return result;
}

}  // namespace

int TagFileSystem::Open(const char* path, int flags, mode_t mode) const {
    return Retrying([&] { return ::open(path, flags, mode); });
}

int TagFileSystem::Close(int fd) const {
    // Retrying close is wrong on Linux: the descriptor is gone either way.
    return ::close(fd);
}

// A short count is returned as it is: only failed calls are repeated, so the caller must handle a
// partial transfer. The same holds for PWrite.
ssize_t TagFileSystem::PRead(int fd, void* buffer, size_t count, off_t offset) const {
    return Retrying([&] { return ::pread(fd, buffer, count, offset); });
}

ssize_t TagFileSystem::PWrite(int fd, const void* buffer, size_t count, off_t offset) const {
    return Retrying([&] { return ::pwrite(fd, buffer, count, offset); });
}

int TagFileSystem::FTruncate(int fd, off_t length) const {
    return Retrying([&] { return ::ftruncate(fd, length); });
}

int TagFileSystem::FSync(int fd) const {
    return Retrying([&] { return ::fsync(fd); });
}

int TagFileSystem::FStat(int fd, struct stat* info) const {
    return ::fstat(fd, info);
}

int TagFileSystem::Stat(const char* path, struct stat* info) const {
    return ::stat(path, info);
}

int TagFileSystem::Flock(int fd, int operation) const {
    return Retrying([&] { return ::flock(fd, operation); });
}

int TagFileSystem::Unlink(const char* path) const {
    return ::unlink(path);
}

int FlockWithin(const TagFileSystem& system, int fd, int operation,
                std::chrono::milliseconds wait) {
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    std::chrono::milliseconds pause{1};
    // A blocking flock has no time limit, so the lock is polled instead. Each attempt comes before
    // the deadline test, so even a wait of 0 tries once.
    while (system.Flock(fd, operation | LOCK_NB) != 0) {
        // Any other error would not pass with waiting; errno is left for the caller.
        if (errno != EWOULDBLOCK) {
            return -1;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            return 1;
        }
        std::this_thread::sleep_for(pause);
        // Sleeps 1 ms once, then 2 ms each time, so a released lock is noticed soon.
        pause = std::min(pause * 2, std::chrono::milliseconds{2});
    }
    return 0;
}

FileIdentity IdentityThrough(const TagFileSystem& system, int fd) {
    FileIdentity identity;
    struct stat info;
    // info is read only after a successful call; otherwise the identity keeps its defaults.
    if (fd >= 0 && system.FStat(fd, &info) == 0) {
        identity.known = true;
        identity.device = static_cast<uint64_t>(info.st_dev);
        identity.inode = static_cast<uint64_t>(info.st_ino);
        identity.size = static_cast<int64_t>(info.st_size);
        identity.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
        identity.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    }
    return identity;
}

const TagFileSystem& SystemTagFileSystem() {
    static const TagFileSystem system;
    return system;
}

}  // namespace audiodec
