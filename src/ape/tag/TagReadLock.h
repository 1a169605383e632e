#pragma once

#include <string>

#include "ape/tag/TagFileSystem.h"
#include "io/ErrorCodes.h"
#include "io/FileIdentity.h"

namespace audiodec {

// A shared advisory lock (flock) on a file while its tag is read, so that a reader sees the end
// another process's edit (which holds the exclusive lock throughout) left, old or new, never one
// half written. An edit cut short leaves its journal beside the file: that is finished first (by
// this reader, or by whoever holds the file's lock meanwhile) and the file read after.
class TagReadLock {
  public:
    explicit TagReadLock(const TagFileSystem& system) : system_(system) {}
    ~TagReadLock();
    TagReadLock(const TagReadLock&) = delete;
    TagReadLock& operator=(const TagReadLock&) = delete;

    // Locks the file at path when it is still the file `opened` names. ERR_SUCCESS, locked, with
    // the file's identity now in *now (unknown when the path names no such file any more: the
    // file read is then no file another edit reaches by the path, and nothing is locked; also
    // known but not locked after 10 s of waiting for a holder of the exclusive lock); or the
    // cause an interrupted edit could not be finished (the file then holds neither end whole,
    // and nothing is locked).
    ErrorCode Lock(const std::string& path, const FileIdentity& opened, FileIdentity* now);

  private:
    void Unlock();

    const TagFileSystem& system_;
    int fd_ = -1;
};

}  // namespace audiodec
