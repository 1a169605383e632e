#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ape/tag/TagChain.h"
#include "ape/tag/TagFileSystem.h"
#include "io/ErrorCodes.h"
#include "io/FileIdentity.h"

namespace audiodec {

// What a file holds after an edit, successful or not.
enum class TagFileState : uint8_t {
    Old,      // its old end, untouched or put back
    New,      // the new end, whole
    Pending,  // an edit cut short that could not be undone now: the journal beside the file
              // puts the old end back when the library next opens or edits it
};

// Rewrites the end of a file (its tags) so that a kill or a failing call at any point leaves the
// old end or the new one, never a mixture, and costs what the end costs, whatever the file's
// size. Works on its own descriptor of the path, under an exclusive advisory lock (flock) held
// from Begin to destruction.
//
// Replacing the end (ReplaceTail):
//  1. the old end and a checksum of the new one go into a journal beside the file, which is
//     synced, and the folder with it: from here on an interrupted edit can be undone;
//  2. the new end is written over the old one at the cut and synced; only then is the file cut
//     to its new size (and synced again), so that until the new end is durable, putting the old
//     one back needs no room the file does not already have: another process may take whatever
//     a cut frees;
//  3. the journal is removed and the folder synced: the edit is done (a folder that cannot be
//     synced then is reported apart: the new end is in place).
// Whoever opens the file next and finds a journal (RecoverInterruptedTagEdit, or Begin) keeps a
// new end that is whole (size and checksum) and otherwise writes the old one back. A failure in
// step 2 writes the old end back at once. Shortening the file only (Cut) is one ftruncate and
// needs no journal.
class FileTailEditor {
  public:
    FileTailEditor(const TagFileSystem& system, std::string path);
    ~FileTailEditor();
    FileTailEditor(const FileTailEditor&) = delete;
    FileTailEditor& operator=(const FileTailEditor&) = delete;

    // Opens and locks the path, finishes an interrupted edit, and checks that the path still
    // names the file in the state it had (expected): ERR_CHANGED otherwise, or while another
    // process holds the lock. With acceptRecovered, a file an interrupted edit of this caller's
    // own was undone on is taken as it is now.
    ErrorCode Begin(const FileIdentity& expected, bool acceptRecovered);
    int64_t Size() const { return size_; }
    // Reads the locked file.
    TagByteSource& Source() { return source_; }

    // Makes [cut, end) of the file hold tail and nothing after it. ERR_TOO_LARGE for an old end
    // beyond what a journal holds.
    ErrorCode ReplaceTail(int64_t cut, const std::vector<uint8_t>& tail);
    // Ends the file at cut.
    ErrorCode Cut(int64_t cut);
    // After ReplaceTail or Cut, failed or not.
    TagFileState State() const { return state_; }
    // After a ReplaceTail that succeeded: why the folder could not be synced once the new end
    // was in place (ERR_SUCCESS: it was).
    ErrorCode FolderSyncError() const { return folderSyncError_; }
    // The file's identity now (after an edit, what the caller expects next time).
    FileIdentity Identity() const;

    // The most bytes an end to be replaced may have.
    static constexpr int64_t kMaxTailBytes = int64_t{64} << 20;

  private:
    class FdSource final : public TagByteSource {
      public:
        FdSource(const TagFileSystem& system, const int& fd) : system_(system), fd_(fd) {}
        bool ReadAt(int64_t offset, void* buffer, uint32_t count) override;

      private:
        const TagFileSystem& system_;
        const int& fd_;
    };

    // The last step of ReplaceTail, once the new end is durable.
    ErrorCode Finish(int64_t newSize);

    const TagFileSystem& system_;
    std::string path_;
    std::string journal_;
    std::string folder_;
    int fd_ = -1;
    int64_t size_ = 0;
    TagFileState state_ = TagFileState::Old;
    ErrorCode folderSyncError_ = ERR_SUCCESS;
    FdSource source_;
};

// What the journal beside a file says of it.
enum class JournalState : uint8_t {
    Absent,       // none: no edit was cut short
    Foreign,      // a file of that name that is no journal of ours: left alone
    Torn,         // one that never became durable: the file was never touched
    Stale,        // one of another file (the inode reused, the audio rewritten)
    Finished,     // the edit it records is complete: the file holds the new end
    Interrupted,  // the file holds neither end whole until the old one is written back
    Unreadable,   // it could not be read
};
// The journal's verdict on the file open as fd (at path), read without changing anything; the
// caller holds the file's lock, shared or exclusive.
JournalState TagJournalState(const TagFileSystem& system, int fd, const std::string& path);

// Finishes an edit of the file at path that a crash interrupted, if its journal is there (one
// stat when it is not). Nothing is done while another process holds the file's lock.
ErrorCode RecoverInterruptedTagEdit(const TagFileSystem& system, const std::string& path);

}  // namespace audiodec
