#include "ape/tag/TagFileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "io/FileDescriptor.h"

namespace audiodec {

int TagFileSystem::Open(const char* path, int flags, mode_t mode) const {
    return FileDescriptor::OpenRaw(path, flags, mode);
}

int TagFileSystem::Close(int fd) const {
    // Retrying close is wrong on Linux: the descriptor is gone either way.
    return ::close(fd);
}

ssize_t TagFileSystem::PRead(int fd, void* buffer, size_t count, off_t offset) const {
    return FileDescriptor::PReadOnce(fd, buffer, count, offset);
}

ssize_t TagFileSystem::PWrite(int fd, const void* buffer, size_t count, off_t offset) const {
    return FileDescriptor::PWriteOnce(fd, buffer, count, offset);
}

int TagFileSystem::FTruncate(int fd, off_t length) const {
    return FileDescriptor::Truncate(fd, length);
}

int TagFileSystem::FSync(int fd) const {
    return FileDescriptor::Sync(fd);
}

int TagFileSystem::FStat(int fd, struct stat* info) const {
    return ::fstat(fd, info);
}

int TagFileSystem::Stat(const char* path, struct stat* info) const {
    return ::stat(path, info);
}

int TagFileSystem::Flock(int fd, int operation) const {
    return FileDescriptor::Flock(fd, operation);
}

int TagFileSystem::Unlink(const char* path) const {
    return ::unlink(path);
}

int FlockWithin(const TagFileSystem& system, int fd, int operation,
                std::chrono::milliseconds wait) {
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    std::chrono::milliseconds pause{1};
    while (system.Flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            return -1;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            return 1;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds{2});
    }
    return 0;
}

FileIdentity IdentityThrough(const TagFileSystem& system, int fd) {
    struct stat info;
    if (fd < 0 || system.FStat(fd, &info) != 0) {
        return FileIdentity{};
    }
    return IdentityFromStat(info);
}

const TagFileSystem& SystemTagFileSystem() {
    static const TagFileSystem system;
    return system;
}

}  // namespace audiodec
