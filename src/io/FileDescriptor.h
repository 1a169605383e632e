#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "engine/ErrorCode.h"
#include "io/FileIdentity.h"

namespace audiodec {

// Every POSIX call the library makes on a file goes through here: calls a signal interrupts are
// made again (all but close, which must never be repeated on Linux), and the descriptor is closed
// by its owner's end. The static forms serve callers that hold a plain descriptor (the tag
// editor's system calls, which tests replace one by one).
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // Opens `path` (O_CLOEXEC added); a folder is refused with EISDIR unless allowFolder.
    // Invalid on failure, errno set.
    static FileDescriptor Open(const char* path, int flags, mode_t mode = 0666,
                               bool allowFolder = false);

    bool Valid() const { return fd_ >= 0; }
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Close();

    // Whole transfers where the file allows: bytes moved (short only at the end of the file for
    // reads), or -1 with errno set. Past what one call moves, the calls are repeated.
    int64_t Read(void* buffer, size_t count) const { return ReadAll(fd_, buffer, count); }
    int64_t PRead(void* buffer, size_t count, int64_t offset) const {
        return PReadAll(fd_, buffer, count, offset);
    }
    int64_t PWrite(const void* buffer, size_t count, int64_t offset) const {
        return PWriteAll(fd_, buffer, count, offset);
    }
    // The file's size, or -1.
    int64_t Size() const;
    FileIdentity Identity() const;

    // One system call each, repeated while a signal interrupts it.
    static int OpenRaw(const char* path, int flags, mode_t mode);
    static ssize_t PReadOnce(int fd, void* buffer, size_t count, off_t offset);
    static ssize_t PWriteOnce(int fd, const void* buffer, size_t count, off_t offset);
    static int Truncate(int fd, off_t length);
    static int Sync(int fd);
    static int Flock(int fd, int operation);
    static int64_t ReadAll(int fd, void* buffer, size_t count);
    static int64_t PReadAll(int fd, void* buffer, size_t count, int64_t offset);
    static int64_t PWriteAll(int fd, const void* buffer, size_t count, int64_t offset);

  private:
    int fd_ = -1;
};

// What a file's status says of its identity: the one place it is read from a stat record.
FileIdentity IdentityFromStat(const struct stat& info);

}  // namespace audiodec
