#include "ape/tag/TagFileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace audiodec {

namespace {

// Calls again while a signal interrupts the call.
template <typename Call>
auto Retrying(Call call) {
    auto result = call();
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

const TagFileSystem& SystemTagFileSystem() {
    static const TagFileSystem system;
    return system;
}

}  // namespace audiodec
