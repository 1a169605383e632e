#pragma once

#include <fcntl.h>

#include <cerrno>
#include <string_view>

#include "ape/tag/TagFileSystem.h"

namespace audiodec::test {

// The calls of editing that a test can make fail or fall short.
enum class Call { Open, PWrite, FTruncate, FSync, Close, Unlink, Flock, kCount };

inline const char* CallName(Call call) {
    static const char* const names[] = {"open",  "pwrite", "ftruncate", "fsync",
                                        "close", "unlink", "flock"};
    return names[static_cast<int>(call)];
}

// The system calls, with one kind of call failing from its nth occurrence on (1 is the first):
// once, or every time from there (a disk that stays full). A shortened write writes half of
// what it was given and succeeds. Counts every call.
class FaultyFileSystem : public TagFileSystem {
  public:
    void FailAt(Call call, int nth, int error, bool always = false) {
        fault_ = {call, nth, error, always, false};
    }
    void ShortenAt(int nth) { fault_ = {Call::PWrite, nth, 0, false, true}; }
    void Clear() { fault_ = {}; }
    int Count(Call call) const { return counts_[static_cast<int>(call)]; }
    void ResetCounts() {
        for (int& count : counts_) {
            count = 0;
        }
    }
    // Open calls that name this path fail with EACCES (a file without write permission).
    void RefuseWritingTo(const char* path) { refused_ = path; }

    int Open(const char* path, int flags, mode_t mode) const override {
        if (refused_ != nullptr && std::string_view(path) == refused_ && (flags & O_ACCMODE) != 0) {
            errno = EACCES;
            return -1;
        }
        return Hit(Call::Open) ? -1 : TagFileSystem::Open(path, flags, mode);
    }
    int Close(int fd) const override {
        const int result = TagFileSystem::Close(fd);  // the descriptor goes either way
        return Hit(Call::Close) ? -1 : result;
    }
    ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) const override {
        if (Hit(Call::PWrite)) {
            if (!fault_.shorten) {
                return -1;
            }
            count = count > 1 ? count / 2 : count;
        }
        return TagFileSystem::PWrite(fd, buffer, count, offset);
    }
    int FTruncate(int fd, off_t length) const override {
        return Hit(Call::FTruncate) ? -1 : TagFileSystem::FTruncate(fd, length);
    }
    int FSync(int fd) const override {
        return Hit(Call::FSync) ? -1 : (syncs_ ? TagFileSystem::FSync(fd) : 0);
    }
    int Flock(int fd, int operation) const override {
        return Hit(Call::Flock) ? -1 : TagFileSystem::Flock(fd, operation);
    }
    int Unlink(const char* path) const override {
        return Hit(Call::Unlink) ? -1 : TagFileSystem::Unlink(path);
    }
    // Real fsync calls (off: they succeed without waiting for the disk).
    void SetRealSyncs(bool on) { syncs_ = on; }

  private:
    struct Fault {
        Call call = Call::kCount;
        int nth = 0;
        int error = 0;
        bool always = false;
        bool shorten = false;
    };

    // Counts the call; true when it is to fail (errno set) or fall short.
    bool Hit(Call call) const {
        const int n = ++counts_[static_cast<int>(call)];
        if (call != fault_.call || (n != fault_.nth && !(fault_.always && n > fault_.nth))) {
            return false;
        }
        errno = fault_.error;
        return true;
    }

    Fault fault_;
    mutable int counts_[static_cast<int>(Call::kCount)] = {};
    const char* refused_ = nullptr;
    bool syncs_ = false;
};

}  // namespace audiodec::test
