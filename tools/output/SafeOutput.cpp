/*
 * Writes an output file so that its name appears only when the contents are complete. Open chooses
 * between direct writing, for standard output and devices, and a temporary file in the target's
 * folder. Write gathers bytes in a buffer, and the calls that work by offset flush it first.
 * Commit syncs the temporary file and renames it into place, while Discard, which the destructor
 * also runs, drops it. The first error sticks in error_ and reason_ and stops further writing
 * until the next Open.
 */
#include "output/SafeOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Messages.h"
#include "Paths.h"
#include "Text.h"
#include "output/TemporaryFiles.h"

namespace audiodec::cli {
namespace {

// Large enough that a block-by-block decode costs few system calls.
constexpr size_t kBufferBytes = size_t{64} << 10;
// Room for the dot and the suffix within a NAME_MAX of 255.
constexpr size_t kNameBytes = 200;
// Bounds the retries when a random temporary name is already taken.
constexpr int kNameAttempts = 32;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// An output that was not committed leaves no temporary file behind.
SafeOutput::~SafeOutput() {
    Discard();
}

// Records only the first error, and always a nonzero one, since error_ == 0 stands for no failure.
bool SafeOutput::Fail(const std::string& what, int error) {
    if (error_ == 0) {
        error_ = error != 0 ? error : EIO;
        reason_ = what + ": " + SystemReason(error_);
    }
    return false;
}

SafeOutput::Refusal SafeOutput::Open(const std::string& path,
                                     const std::vector<std::string>& inputs, bool replace) {
    // Lets one object be used for several outputs: whatever an earlier one left open is dropped
    // first.
    Discard();
    error_ = 0;
    reason_.clear();
    replace_ = replace;
    syncDirect_ = false;
    buffer_.reserve(kBufferBytes);
    const auto isAnInput = [&inputs](const struct stat& output) {
        for (const std::string& input : inputs) {
            struct stat status {};
            // Compared by device and inode, so links and other spellings of an input are
            // recognised. An input that cannot be examined matches nothing.
            if (stat(input.c_str(), &status) == 0 && SameFile(status, output)) {
                return true;
            }
        }
        return false;
    };

    if (path == "-") {
        struct stat status {};
        if (fstat(kStandardOutput, &status) == 0) {
            if (isAnInput(status)) {
                reason_ = "standard output is an input file; the output must be another file";
                return Refusal::IsAnInput;
            }
            // Only a regular file behind standard output is worth syncing in Commit.
            syncDirect_ = S_ISREG(status.st_mode);
        }
        fd_ = kStandardOutput;
        return Refusal::None;
    }

    struct stat link {};
    // lstat sees the link itself, so a link that leads nowhere counts as existing and is not
    // silently replaced.
    if (lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) {
            Fail("cannot create the file", errno);
            return Refusal::Failed;
        }
        target_ = path;
        return CreateTemporary() ? Refusal::None : Refusal::Failed;
    }
    struct stat file {};
    // False here means a link that cannot be followed. With replace set, target_ then stays the
    // link's own path.
    const bool resolved = stat(path.c_str(), &file) == 0;
    if (resolved && isAnInput(file)) {
        reason_ = "is an input file; the output must be another file";
        return Refusal::IsAnInput;
    }
    if (resolved && S_ISDIR(file.st_mode)) {
        Fail("cannot create the file", EISDIR);
        return Refusal::Failed;
    }
    // Writing to these replaces nothing, so they need no -f. A block device is not among them: it
    // needs -f, and is then written in place as well.
    const bool stream =
        resolved && (S_ISCHR(file.st_mode) || S_ISFIFO(file.st_mode) || S_ISSOCK(file.st_mode));
    if (!stream && !replace) {
        error_ = EEXIST;
        reason_ = "exists; use -f (--force) to replace it";
        return Refusal::Exists;
    }
    if (resolved && !S_ISREG(file.st_mode)) {
        // A device, FIFO or socket is written where it is.
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            Fail("cannot open the file", errno);
            return Refusal::Failed;
        }
        return Refusal::None;
    }
    target_ = path;
    if (resolved && S_ISLNK(link.st_mode)) {
        // The file a link names is replaced; the link stays.
        const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                               &std::free);
        if (!real) {
            Fail("cannot create the file", errno);
            return Refusal::Failed;
        }
        // The temporary file must lie in the real file's folder, because a rename works only
        // within one file system.
        target_ = real.get();
    }
    return CreateTemporary() ? Refusal::None : Refusal::Failed;
}

std::string SafeOutput::TemporaryName() const {
    // The name is cut on a UTF-8 boundary: at most 1 + 200 + 10 = 211 bytes come before the random
    // suffix.
    return FolderOf(target_) + "/." + CutUtf8(NameOf(target_), kNameBytes) + ".audiodec-" +
           TemporaryFiles::RandomSuffix();
}

// Prefers a file without a name, which the kernel removes by itself if the process dies, and falls
// back to a named one.
bool SafeOutput::CreateTemporary() {
    // Mode 0666 and the umask, as any new file gets.
    fd_ = ::open(FolderOf(target_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        // A file that cannot be linked later could never be put in place, so it is given up before
        // anything is written to it.
        if (TemporaryFiles::CanLink(fd_)) {
            throughTemporary_ = true;
            unnamed_ = true;
            return true;
        }
        ::close(fd_);
        // These three errors say that the file system or kernel has no O_TMPFILE. Others, such as
        // a missing folder or no permission, would stop a named file too.
        fd_ = -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return Fail("cannot create the file", errno);
    }
    return CreateNamedTemporary();
}

bool SafeOutput::CreateNamedTemporary() {
    // Starts as EEXIST to enter the loop; only a name collision is tried again.
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
        const std::string candidate = TemporaryName();
        fd_ = TemporaryFiles::Create(candidate, O_RDWR | O_CLOEXEC, 0666, &entry_);
        if (fd_ >= 0) {
            throughTemporary_ = true;
            return true;
        }
        error = errno;
    }
    return Fail("cannot create the file", error);
}

// The unnamed file gets a name beside its target, to be renamed over it.
bool SafeOutput::NameTemporary() {
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
        if (TemporaryFiles::Link(fd_, TemporaryName(), &entry_)) {
            // From here on entry_ stands for a name on disk, which Discard must remove if Commit
            // fails later.
            unnamed_ = false;
            return true;
        }
        error = errno;
    }
    return Fail("cannot put the file in place", error);
}

bool SafeOutput::WriteAll(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd_, bytes, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write of nothing is treated as an I/O error, or the loop could go round forever.
        if (put <= 0) {
            return Fail("cannot write the file", put < 0 ? errno : EIO);
        }
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

bool SafeOutput::Flush() {
    if (error_ != 0) {
        return false;
    }
    if (fd_ < 0) {
        return Fail("cannot write the file", EBADF);
    }
    const bool written = WriteAll(buffer_.data(), buffer_.size());
    // Cleared even after a failure, since the sticky error keeps these bytes from being tried
    // again.
    buffer_.clear();
    return written;
}

bool SafeOutput::Write(const void* bytes, size_t size) {
    if (error_ != 0) {
        return false;
    }
    const auto* in = static_cast<const uint8_t*>(bytes);
    // Flushing before the limit is passed keeps the bytes in order and the buffer within its
    // reserve: with 60000 bytes held, 6000 more would exceed 65536, so the 60000 go out first.
    if (buffer_.size() + size > kBufferBytes && !Flush()) {
        return false;
    }
    // Blocks this large skip the copy. The buffer is empty by now, so they cannot overtake earlier
    // bytes.
    if (size >= kBufferBytes) {
        return WriteAll(in, size);
    }
    buffer_.insert(buffer_.end(), in, in + size);
    return true;
}

bool SafeOutput::WriteAt(uint64_t offset, const void* bytes, size_t size) {
    // Buffered bytes may cover this offset, and written later they would undo the change.
    if (!Flush()) {
        return false;
    }
    if (IsStandardOutput()) {
        return Fail("cannot write the file", ESPIPE);
    }
    const auto* in = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        // pwrite leaves the file offset alone, so the next Write still appends where the last one
        // ended.
        const ssize_t put = ::pwrite(fd_, in, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return Fail("cannot write the file", put < 0 ? errno : EIO);
        }
        in += put;
        size -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

bool SafeOutput::ReadAt(uint64_t offset, void* bytes, size_t size) {
    if (!Flush()) {
        return false;
    }
    if (IsDirect()) {
        return Fail("cannot read the file back", ESPIPE);
    }
    auto* out = static_cast<uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Reaching the end of the file before size bytes is a failure, never a short read.
        if (got <= 0) {
            return Fail("cannot read the file back", got < 0 ? errno : EIO);
        }
        out += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

bool SafeOutput::Truncate(uint64_t size) {
    if (!Flush()) {
        return false;
    }
    if (IsDirect()) {
        return Fail("cannot shorten the file", ESPIPE);
    }
    // Shortening does not move the write offset; a later Write would continue from the old place.
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ||
           Fail("cannot shorten the file", errno);
}

// After false, a temporary output has been discarded, except when only the last sync of the folder
// failed: then the new file is already in place.
bool SafeOutput::Commit() {
    if (!Flush()) {
        Discard();
        return false;
    }
    if (!throughTemporary_) {
        // Direct output: a regular file behind standard output is synced too; a pipe cannot be.
        if (syncDirect_ && ::fsync(fd_) != 0 && errno != EINVAL) {
            Fail("cannot write the file", errno);
        }
        // Standard output belongs to the process and stays open. For others, close can report a
        // late write error, so its result counts.
        if (fd_ != kStandardOutput && ::close(fd_) != 0) {
            Fail("cannot write the file", errno);
        }
        fd_ = -1;
        return error_ == 0;
    }
    // The contents must be on disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (::fsync(fd_) != 0) {
        Fail("cannot write the file", errno);
        Discard();
        return false;
    }
    // The new name is durable only once its folder is synced. The folder is opened first, so
    // that nothing that can fail but that sync comes after the rename.
    const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        Fail("cannot open the folder of the file", errno);
        Discard();
        return false;
    }
    // Named as late as possible, so that few failures can leave an entry to remove.
    if (unnamed_ && !NameTemporary()) {
        ::close(folder);
        Discard();
        return false;
    }
    const int fd = fd_;
    // Forgotten before the close, so that Discard cannot close the same descriptor twice.
    fd_ = -1;
    if (::close(fd) != 0) {
        Fail("cannot write the file", errno);
    } else if (!TemporaryFiles::Rename(entry_, target_, replace_)) {
        Fail("cannot put the file in place", errno);
    }
    if (error_ != 0) {
        ::close(folder);
        Discard();
        return false;
    }
    // The entry is now the finished file, so a later Discard must no longer remove it.
    entry_ = -1;
    throughTemporary_ = false;
    if (::fsync(folder) != 0) {
        Fail("the file is in place, but its folder cannot be synced", errno);
    }
    ::close(folder);
    return error_ == 0;
}

// Safe to repeat. It leaves error_ and reason_ in place, so a caller can still read why Commit
// failed.
void SafeOutput::Discard() {
    if (fd_ >= 0 && fd_ != kStandardOutput) {
        ::close(fd_);
    }
    fd_ = -1;
    if (entry_ >= 0) {
        TemporaryFiles::Remove(entry_);
        entry_ = -1;
    }
    throughTemporary_ = false;
    unnamed_ = false;
    buffer_.clear();
}

// Opens the output and prints any refusal. What the user can mend by other arguments gives the
// usage exit code, and a failure of the system gives the write error code.
int OpenOutput(SafeOutput* out, const std::string& path, const std::vector<std::string>& inputs,
               bool force) {
    switch (out->Open(path, inputs, force)) {
        case SafeOutput::Refusal::None:
            return kExitOk;
        case SafeOutput::Refusal::IsAnInput:
        case SafeOutput::Refusal::Exists:
            return Fail(kExitUsage, path, out->Reason());
        case SafeOutput::Refusal::Failed:
            break;
    }
    return Fail(kExitWriteFailed, path, out->Reason());
}

}  // namespace audiodec::cli
