#include "ape/tag/FileTailEditor.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "ape/format/ByteOrder.h"
#include "ape/tag/TagEditJournal.h"

namespace audiodec {

namespace {

// The first failure's cause, taken from errno at once, before cleaning up changes errno.
class Cause {
  public:
    bool ok() const { return code_ == ERR_SUCCESS; }
    ErrorCode code() const { return code_; }
    // Records the failure of a call that just returned false; later ones are ignored.
    bool Fail(ErrorCode fallback) {
        if (code_ == ERR_SUCCESS) {
            code_ = ErrorFromErrno(errno, fallback);
        }
        return false;
    }
    // Keeps going while everything succeeded: cause.Check(call(), fallback).
    bool Check(bool succeeded, ErrorCode fallback) { return ok() && (succeeded || Fail(fallback)); }

  private:
    ErrorCode code_ = ERR_SUCCESS;
};

bool WriteAll(const TagFileSystem& system, int fd, const uint8_t* data, size_t count,
              int64_t offset) {
    while (count > 0) {
        const ssize_t put = system.PWrite(fd, data, count, static_cast<off_t>(offset));
        if (put < 0) {
            return false;
        }
        if (put == 0) {
            errno = EIO;
            return false;
        }
        data += put;
        count -= static_cast<size_t>(put);
        offset += put;
    }
    return true;
}

bool ReadAll(const TagFileSystem& system, int fd, uint8_t* data, size_t count, int64_t offset) {
    while (count > 0) {
        const ssize_t got = system.PRead(fd, data, count, static_cast<off_t>(offset));
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            errno = EIO;  // the file ended before the bytes it should hold
            return false;
        }
        data += got;
        count -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

bool SyncFolder(const TagFileSystem& system, const std::string& folder) {
    const int fd = system.Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool synced = system.FSync(fd) == 0;
    const int error = errno;
    system.Close(fd);
    errno = error;
    return synced;
}

// Writes the old end back: its bytes at the cut, then the old size.
bool RestoreOldTail(const TagFileSystem& system, int fd, int64_t cut, const uint8_t* oldTail,
                    int64_t oldSize) {
    return WriteAll(system, fd, oldTail, static_cast<size_t>(oldSize - cut), cut) &&
           system.FTruncate(fd, static_cast<off_t>(oldSize)) == 0 && system.FSync(fd) == 0;
}

bool Crc32OfRange(const TagFileSystem& system, int fd, int64_t offset, int64_t count,
                  uint32_t* crc) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (!ReadAll(system, fd, bytes.data(), bytes.size(), offset)) {
        return false;
    }
    *crc = Crc32Of(bytes.data(), bytes.size());
    return true;
}

bool RemoveJournal(const TagFileSystem& system, const std::string& journal,
                   const std::string& folder) {
    return system.Unlink(journal.c_str()) == 0 && SyncFolder(system, folder);
}

// The journal beside a file as it stands, read without changing anything.
struct JournalReading {
    JournalState state = JournalState::Absent;
    ErrorCode error = ERR_SUCCESS;  // Unreadable: why
    TagJournalRecord record;
    std::vector<uint8_t> image;
    const uint8_t* oldTail = nullptr;  // into image
};

JournalReading ReadJournal(const TagFileSystem& system, int fd, const std::string& journal) {
    JournalReading r;
    const int journalFd = system.Open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (journalFd < 0) {
        if (errno != ENOENT) {
            r.state = JournalState::Unreadable;
            r.error = ErrorFromErrno(errno, ERR_READ_FAILED);
        }
        return r;
    }
    struct stat info;
    const bool statted = system.FStat(journalFd, &info) == 0;
    const int64_t limit = TagEditJournal::kHeaderBytes + FileTailEditor::kMaxTailBytes +
                          TagEditJournal::kTrailerBytes;
    if (!statted || !S_ISREG(info.st_mode) || info.st_size > limit) {
        system.Close(journalFd);
        r.state = JournalState::Foreign;  // not a journal of ours
        return r;
    }
    r.image.resize(static_cast<size_t>(info.st_size));
    const bool read = ReadAll(system, journalFd, r.image.data(), r.image.size(), 0);
    system.Close(journalFd);
    if (!read) {
        r.state = JournalState::Unreadable;
        r.error = ERR_READ_FAILED;
        return r;
    }
    switch (TagEditJournal::Parse(r.image, &r.record, &r.oldTail)) {
        case TagEditJournal::Parsed::Foreign:
            r.state = JournalState::Foreign;
            return r;
        case TagEditJournal::Parsed::Torn:
            r.state = JournalState::Torn;  // never durable, so the file was never touched
            return r;
        case TagEditJournal::Parsed::Valid:
            break;
    }
    const TagJournalRecord& record = r.record;
    const FileIdentity now = IdentityThrough(system, fd);
    uint32_t fingerprint = 0;
    const bool sameFile = now.known && now.device == record.device && now.inode == record.inode &&
                          now.size >= record.cut &&
                          Crc32OfRange(system, fd, record.cut - record.fingerprintBytes,
                                       record.fingerprintBytes, &fingerprint) &&
                          fingerprint == record.fingerprintCrc;
    uint32_t tailCrc = 0;
    const bool finished =
        sameFile && now.size == record.newSize &&
        Crc32OfRange(system, fd, record.cut, record.newSize - record.cut, &tailCrc) &&
        tailCrc == record.newTailCrc;
    // Another file now: not ours to apply.
    r.state = !sameFile  ? JournalState::Stale
              : finished ? JournalState::Finished
                         : JournalState::Interrupted;
    return r;
}

// Applies the journal beside a file that is open for writing and locked: removes it when the
// edit it records never touched the file or finished, writes the old end back otherwise.
// *changed tells whether the file was written.
ErrorCode ApplyJournal(const TagFileSystem& system, int fd, const std::string& journal,
                       const std::string& folder, bool* changed) {
    *changed = false;
    const JournalReading r = ReadJournal(system, fd, journal);
    switch (r.state) {
        case JournalState::Absent:
            return ERR_SUCCESS;
        case JournalState::Unreadable:
            return r.error;
        case JournalState::Foreign:
            return ERR_CHANGED;  // left alone, and the file is not edited
        case JournalState::Interrupted:
            *changed = true;
            if (!RestoreOldTail(system, fd, r.record.cut, r.oldTail, r.record.oldSize)) {
                return ErrorFromErrno(errno, ERR_WRITE_FAILED);
            }
            break;
        case JournalState::Torn:
        case JournalState::Stale:
        case JournalState::Finished:
            break;
    }
    return RemoveJournal(system, journal, folder) ? ERR_SUCCESS
                                                  : ErrorFromErrno(errno, ERR_WRITE_FAILED);
}

// Readers hold the shared lock for the moment a tag takes to read; a lock still held after this
// is another edit's.
constexpr std::chrono::milliseconds kReadersWait{1000};

// Opens the file for writing and takes its lock, waiting up to `wait` for readers: a holder
// after that is editing it.
ErrorCode OpenLocked(const TagFileSystem& system, const std::string& path,
                     std::chrono::milliseconds wait, int* fd) {
    *fd = system.Open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (*fd < 0) {
        return ErrorFromErrno(errno, ERR_ACCESS);
    }
    const int locked = FlockWithin(system, *fd, LOCK_EX, wait);
    if (locked != 0) {
        const ErrorCode cause = locked > 0 ? ERR_CHANGED : ErrorFromErrno(errno, ERR_ACCESS);
        system.Close(*fd);
        *fd = -1;
        return cause;
    }
    return ERR_SUCCESS;
}

}  // namespace

bool FileTailEditor::FdSource::ReadAt(int64_t offset, void* buffer, uint32_t count) {
    return offset >= 0 && ReadAll(system_, fd_, static_cast<uint8_t*>(buffer), count, offset);
}

FileTailEditor::FileTailEditor(const TagFileSystem& system, std::string path)
    : system_(system), path_(std::move(path)), source_(system, fd_) {}

FileTailEditor::~FileTailEditor() {
    if (fd_ >= 0) {
        system_.Close(fd_);  // releases the lock
    }
}

ErrorCode FileTailEditor::Begin(const FileIdentity& expected, bool acceptRecovered) {
    const ErrorCode opened = OpenLocked(system_, path_, kReadersWait, &fd_);
    if (opened != ERR_SUCCESS) {
        return opened;
    }
    FileIdentity now = IdentityThrough(system_, fd_);
    // Another file at the path (renamed over ours) is never edited.
    if (!now.SameFileAs(expected)) {
        return ERR_CHANGED;
    }
    journal_ = TagEditJournal::PathBeside(path_, now.device, now.inode);
    folder_ = TagEditJournal::FolderOf(path_);
    bool recovered = false;
    const ErrorCode applied = ApplyJournal(system_, fd_, journal_, folder_, &recovered);
    if (applied != ERR_SUCCESS) {
        return applied;
    }
    if (recovered) {
        now = IdentityThrough(system_, fd_);
    }
    // Rewritten since it was read: the caller's view of it is stale.
    if (!now.known || (!(recovered && acceptRecovered) && !now.SameStateAs(expected))) {
        return ERR_CHANGED;
    }
    size_ = now.size;
    return ERR_SUCCESS;
}

ErrorCode FileTailEditor::ReplaceTail(int64_t cut, const std::vector<uint8_t>& tail) {
    state_ = TagFileState::Old;
    folderSyncError_ = ERR_SUCCESS;
    if (fd_ < 0 || cut < 0 || cut > size_) {
        return ERR_BAD_ARGUMENT;
    }
    if (size_ - cut > kMaxTailBytes) {
        return ERR_TOO_LARGE;
    }
    // Everything is allocated and read before anything is written.
    std::vector<uint8_t> oldTail(static_cast<size_t>(size_ - cut));
    TagJournalRecord record;
    const FileIdentity now = IdentityThrough(system_, fd_);
    record.device = now.device;
    record.inode = now.inode;
    record.cut = cut;
    record.oldSize = size_;
    record.newSize = cut + static_cast<int64_t>(tail.size());
    record.newTailCrc = Crc32Of(tail.data(), tail.size());
    record.fingerprintBytes =
        static_cast<uint32_t>(std::min<int64_t>(cut, TagEditJournal::kFingerprintBytes));
    std::vector<uint8_t> fingerprint(record.fingerprintBytes);
    if (!ReadAll(system_, fd_, oldTail.data(), oldTail.size(), cut) ||
        !ReadAll(system_, fd_, fingerprint.data(), fingerprint.size(),
                 cut - record.fingerprintBytes)) {
        return ErrorFromErrno(errno, ERR_READ_FAILED);
    }
    record.fingerprintCrc = Crc32Of(fingerprint.data(), fingerprint.size());
    uint8_t header[TagEditJournal::kHeaderBytes];
    TagEditJournal::EncodeHeader(record, header);
    uint8_t trailer[TagEditJournal::kTrailerBytes];
    StoreLE32(trailer, TagEditJournal::Checksum(header, oldTail.data(), oldTail.size()));

    // 1. The journal, durable before the file is touched.
    Cause cause;
    const int journalFd =
        system_.Open(journal_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (journalFd < 0) {
        // One already there is another editor's, not removed yet.
        return errno == EEXIST ? ERR_CHANGED : ErrorFromErrno(errno, ERR_ACCESS);
    }
    const int64_t tailAt = TagEditJournal::kHeaderBytes;
    const int64_t trailerAt = tailAt + static_cast<int64_t>(oldTail.size());
    cause.Check(WriteAll(system_, journalFd, header, sizeof header, 0), ERR_WRITE_FAILED);
    cause.Check(WriteAll(system_, journalFd, oldTail.data(), oldTail.size(), tailAt),
                ERR_WRITE_FAILED);
    cause.Check(WriteAll(system_, journalFd, trailer, sizeof trailer, trailerAt), ERR_WRITE_FAILED);
    cause.Check(system_.FSync(journalFd) == 0, ERR_WRITE_FAILED);
    if (system_.Close(journalFd) != 0) {
        cause.Fail(ERR_WRITE_FAILED);
    }
    cause.Check(SyncFolder(system_, folder_), ERR_WRITE_FAILED);
    if (!cause.ok()) {
        RemoveJournal(system_, journal_, folder_);
        return cause.code();
    }

    // 2. The new end over the old one, synced before any byte of the old end is freed: until
    // then putting the old end back needs no room the file does not already have (another
    // process may take what a cut frees). Then the new size.
    cause.Check(WriteAll(system_, fd_, tail.data(), tail.size(), cut), ERR_WRITE_FAILED);
    cause.Check(system_.FSync(fd_) == 0, ERR_WRITE_FAILED);
    if (record.newSize < size_) {
        cause.Check(system_.FTruncate(fd_, static_cast<off_t>(record.newSize)) == 0,
                    ERR_WRITE_FAILED);
        cause.Check(system_.FSync(fd_) == 0, ERR_WRITE_FAILED);
    }
    if (!cause.ok()) {
        if (RestoreOldTail(system_, fd_, cut, oldTail.data(), size_)) {
            state_ = TagFileState::Old;
            RemoveJournal(system_, journal_, folder_);
        } else {
            state_ = TagFileState::Pending;
        }
        return cause.code();
    }

    return Finish(record.newSize);
}

ErrorCode FileTailEditor::Finish(int64_t newSize) {
    // 3. Done: the journal goes. The new end is durable already; a folder that cannot be synced
    // after that leaves a removal of the journal that a crash may undo, which the next open
    // takes for the finished edit it is.
    state_ = TagFileState::New;
    size_ = newSize;
    if (system_.Unlink(journal_.c_str()) != 0) {
        return ErrorFromErrno(errno, ERR_WRITE_FAILED);
    }
    if (!SyncFolder(system_, folder_)) {
        folderSyncError_ = ErrorFromErrno(errno, ERR_WRITE_FAILED);
    }
    return ERR_SUCCESS;
}

ErrorCode FileTailEditor::Cut(int64_t cut) {
    state_ = TagFileState::Old;
    if (fd_ < 0 || cut < 0 || cut > size_) {
        return ERR_BAD_ARGUMENT;
    }
    if (cut == size_) {
        state_ = TagFileState::New;
        return ERR_SUCCESS;
    }
    Cause cause;
    if (!cause.Check(system_.FTruncate(fd_, static_cast<off_t>(cut)) == 0, ERR_WRITE_FAILED)) {
        return cause.code();
    }
    state_ = TagFileState::New;
    size_ = cut;
    cause.Check(system_.FSync(fd_) == 0, ERR_WRITE_FAILED);
    return cause.code();
}

FileIdentity FileTailEditor::Identity() const {
    return IdentityThrough(system_, fd_);
}

JournalState TagJournalState(const TagFileSystem& system, int fd, const std::string& path) {
    const FileIdentity now = IdentityThrough(system, fd);
    if (!now.known) {
        return JournalState::Unreadable;
    }
    return ReadJournal(system, fd, TagEditJournal::PathBeside(path, now.device, now.inode)).state;
}

ErrorCode RecoverInterruptedTagEdit(const TagFileSystem& system, const std::string& path) {
    struct stat info;
    if (system.Stat(path.c_str(), &info) != 0) {
        return ERR_SUCCESS;
    }
    const auto device = static_cast<uint64_t>(info.st_dev);
    const auto inode = static_cast<uint64_t>(info.st_ino);
    const std::string journal = TagEditJournal::PathBeside(path, device, inode);
    struct stat journalInfo;
    if (system.Stat(journal.c_str(), &journalInfo) != 0) {
        return ERR_SUCCESS;
    }
    // A holder of the lock is editing or recovering the file itself: no waiting for it here.
    int fd = -1;
    const ErrorCode opened = OpenLocked(system, path, std::chrono::milliseconds{0}, &fd);
    if (opened != ERR_SUCCESS) {
        return opened;
    }
    const FileIdentity now = IdentityThrough(system, fd);
    ErrorCode result = ERR_SUCCESS;
    if (now.known && now.device == device && now.inode == inode) {
        bool changed = false;
        result = ApplyJournal(system, fd, journal, TagEditJournal::FolderOf(path), &changed);
    }
    system.Close(fd);
    return result;
}

}  // namespace audiodec
