#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>

#include "io/FileIdentity.h"

namespace audiodec {

// The system calls the tag editor makes, one virtual each, so that a test can fail or shorten
// any single one of them. Each behaves as the call it is named after (results, errno).
class TagFileSystem {
  public:
    virtual ~TagFileSystem() = default;

    virtual int Open(const char* path, int flags, mode_t mode) const;
    virtual int Close(int fd) const;
    virtual ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) const;
    virtual ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) const;
    virtual int FTruncate(int fd, off_t length) const;
    virtual int FSync(int fd) const;
    virtual int FStat(int fd, struct stat* info) const;
    virtual int Stat(const char* path, struct stat* info) const;
    virtual int Flock(int fd, int operation) const;
    virtual int Unlink(const char* path) const;
};

// The calls themselves. The object has no state.
const TagFileSystem& SystemTagFileSystem();

// Takes the lock (LOCK_SH or LOCK_EX), waiting for its holder at most `wait`: 0 locked, 1 still
// held by another after the wait, -1 failed (errno).
int FlockWithin(const TagFileSystem& system, int fd, int operation, std::chrono::milliseconds wait);

// The identity of an open file (fstat through system); not known when that fails.
FileIdentity IdentityThrough(const TagFileSystem& system, int fd);

}  // namespace audiodec
