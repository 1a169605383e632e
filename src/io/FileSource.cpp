// The file source: a descriptor read by position, so that every clone keeps its own.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "io/ByteSource.h"
#include "io/FileDescriptor.h"
#include "io/SeekTarget.h"

namespace audiodec {

namespace {

// The opened file, owned by the first source (or borrowed from a file interface that writes
// through the same descriptor) and borrowed by its clones.
struct OpenedFile {
    FileDescriptor owned;
    // Points into this same object by default, so an OpenedFile must stay at one address; it is
    // therefore held by pointer and never moved itself.
    const FileDescriptor* descriptor = &owned;
    std::string path;
    bool seekable = false;
};

// Clones and cursors hold only a plain pointer to the first source's OpenedFile, so they must not
// outlive that source. Each has its own position_, so reads by one do not move another.
class FileSource final : public ByteSource {
  public:
    explicit FileSource(std::unique_ptr<OpenedFile> owned)
        : owned_(std::move(owned)), file_(owned_.get()) {}
    explicit FileSource(const OpenedFile* borrowed) : file_(borrowed) {}

    int64_t Read(void* buffer, int64_t bytes) override {
        if (bytes < 0) {
            return -1;
        }
        const auto count = static_cast<size_t>(bytes);
        // Pipes and similar inputs refuse positional reads, so they are read in order through the
        // kernel's offset.
        const int64_t got = file_->seekable ? file_->descriptor->PRead(buffer, count, position_)
                                            : file_->descriptor->Read(buffer, count);
        if (got < 0) {
            NoteFailure(ErrorFromErrno(errno, ERR_READ_FAILED));
            return -1;
        }
        position_ += got;
        return got;
    }
    int64_t Seek(int64_t offset, int origin) override {
        if (!file_->seekable) {
            return -1;
        }
        // An unknown origin, or a size that cannot be read, gives a base of -1.
        const int64_t base = origin == 0   ? 0
                             : origin == 1 ? position_
                             : origin == 2 ? file_->descriptor->Size()
                                           : -1;
        const int64_t target = SeekTargetFrom(base, offset);
        // A refused target leaves position_ alone, and the negative value goes back to the caller.
        // No system call moves anything here; the next read uses the new position.
        if (target >= 0) {
            position_ = target;
        }
        return target;
    }
    int64_t Tell() override { return file_->seekable ? position_ : -1; }
    bool Seekable() const override { return file_->seekable; }
    std::unique_ptr<ByteSource> Clone() override {
        if (!file_->seekable) {
            return nullptr;
        }
        // The clone starts at position 0 wherever this source stands, and null is returned when
        // memory runs out.
        return std::unique_ptr<ByteSource>(new (std::nothrow) FileSource(file_));
    }
    const char* Path() const override { return file_->path.c_str(); }
    // Reads by position through a descriptor or memory that nothing moves.
    std::unique_ptr<ByteSource> OpenCursor() override {
        if (!file_->seekable) {
            return nullptr;
        }
        return std::unique_ptr<ByteSource>(new FileSource(file_));
    }

  private:
    // Must stay declared before file_, which the owning constructor sets from it. Null in a clone
    // or cursor.
    std::unique_ptr<OpenedFile> owned_;
    const OpenedFile* file_;
    int64_t position_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const char* path, ErrorCode* error) {
    *error = ERR_SUCCESS;
    if (path == nullptr || *path == 0) {
        *error = ERR_BAD_ARGUMENT;
        return nullptr;
    }
    std::unique_ptr<OpenedFile> file(new (std::nothrow) OpenedFile);
    if (!file) {
        *error = ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    file->owned = FileDescriptor::Open(path, O_RDONLY);
    // On this and later early returns the OpenedFile is destroyed, which closes any descriptor
    // already opened.
    if (!file->owned.Valid()) {
        *error = ErrorFromErrno(errno, ERR_READ_FAILED);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(file->owned.Get(), &info) != 0) {
        *error = ErrorFromErrno(errno, ERR_READ_FAILED);
        return nullptr;
    }
    // Regular files and block devices can be read at any offset; other kinds, such as pipes, are
    // read front to back.
    file->seekable = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
    file->path = path;
    std::unique_ptr<ByteSource> source(new (std::nothrow) FileSource(std::move(file)));
    if (!source) {
        *error = ERR_OUT_OF_MEMORY;
    }
    return source;
}

std::unique_ptr<ByteSource> OpenDescriptorSource(const FileDescriptor& file, const char* path) {
    std::unique_ptr<OpenedFile> opened(new (std::nothrow) OpenedFile);
    if (!opened) {
        return nullptr;
    }
    // The caller's descriptor is only borrowed: it must outlive the source and stay at its
    // address. The owned one stays invalid, so destroying the source closes nothing.
    opened->descriptor = &file;
    // Makes Tell return the position, which CWinFileIO uses as the place of its next write.
    opened->seekable = true;
    // Copying the path may throw, while the other allocations here report failure as null; the
    // catch gives callers that one form.
    try {
        opened->path = path;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return std::unique_ptr<ByteSource>(new (std::nothrow) FileSource(std::move(opened)));
}

}  // namespace audiodec
