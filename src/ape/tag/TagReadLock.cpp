#include "ape/tag/TagReadLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>

#include "ape/tag/FileTailEditor.h"
#include "ape/tag/TagEditJournal.h"

namespace audiodec {

namespace {

// Each round waits for the lock's holder; one that keeps leaving a journal behind (a foreign file
// at the journal's name, say) does not keep the reader forever.
constexpr int kRounds = 8;
// An edit holds its lock for the few writes and syncs of a tag; a lock held much longer is no
// edit of ours (another program's), and the tag is then read as it is.
constexpr std::chrono::milliseconds kLongestWait{10000};

}  // namespace

TagReadLock::~TagReadLock() {
    Unlock();
}

void TagReadLock::Unlock() {
    if (fd_ >= 0) {
        system_.Close(fd_);  // releases the lock
        fd_ = -1;
    }
}

ErrorCode TagReadLock::Lock(const std::string& path, const FileIdentity& opened,
                            FileIdentity* now) {
    Unlock();
    *now = FileIdentity{};
    ErrorCode cause = ERR_CHANGED;
    for (int round = 0; round < kRounds; ++round) {
        fd_ = system_.Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd_ < 0) {
            return ERR_SUCCESS;  // gone from the path: no edit by the path reaches it
        }
        const FileIdentity locked = IdentityThrough(system_, fd_);
        if (!locked.SameFileAs(opened)) {
            Unlock();
            return ERR_SUCCESS;
        }
        // Waits while an editor holds the exclusive lock.
        const int shared = FlockWithin(system_, fd_, LOCK_SH, kLongestWait);
        if (shared != 0) {
            const ErrorCode failed = ErrorFromErrno(errno, ERR_READ_FAILED);
            *now = IdentityThrough(system_, fd_);
            Unlock();
            return shared > 0 ? ERR_SUCCESS : failed;
        }
        // One stat when there is no journal, as at every open.
        const std::string journal = TagEditJournal::PathBeside(path, locked.device, locked.inode);
        struct stat info;
        const JournalState state = system_.Stat(journal.c_str(), &info) != 0
                                       ? JournalState::Absent
                                       : TagJournalState(system_, fd_, path);
        if (state != JournalState::Interrupted && state != JournalState::Unreadable) {
            *now = IdentityThrough(system_, fd_);
            return ERR_SUCCESS;  // the file holds one end whole
        }
        // An edit was cut short: finished under the exclusive lock, then read again.
        Unlock();
        cause = RecoverInterruptedTagEdit(system_, path);
        if (cause != ERR_SUCCESS && cause != ERR_CHANGED) {
            return cause;
        }
    }
    return cause;
}

}  // namespace audiodec
