/*
 * Gives file access either over a descriptor opened by name or over a source handed in at
 * construction. In both cases source_ does the reading and holds the position. Writes go straight
 * to file_ at that position and then move source_ along. A source made by opening a name reads
 * through file_, so the two are set and dropped together.
 */
#include "io/CWinFileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "io/TextConversion.h"

namespace audiodec {

bool WideNameToPath(const char16_t* name, std::string* path) {
    path->clear();
    return name != nullptr && Utf16ToUtf8(name, path, InvalidText::Refuse);
}

CWinFileIO::CWinFileIO(std::unique_ptr<ByteSource> source)
    : overSource_(true), source_(std::move(source)) {}

CWinFileIO::~CWinFileIO() {
    CWinFileIO::Close();
}

int CWinFileIO::Open(const char16_t* name) {
    return OpenNamed(name, O_RDWR, true);
}

int CWinFileIO::OpenNamed(const char16_t* name, int flags, bool readOnlyFallback) {
    if (overSource_) {
        return -1;
    }
    // The old file is closed before the new name is checked, so a failed Open leaves nothing open.
    // name_ and path_ still hold the last success.
    Close();
    std::string path;
    if (!WideNameToPath(name, &path) || path.empty()) {
        openError_ = ERR_BAD_ARGUMENT;
        return -1;
    }
    return OpenPath(std::move(path), name, flags, readOnlyFallback);
}

int CWinFileIO::OpenUtf8(const char* path) {
    if (overSource_) {
        return -1;
    }
    Close();
    if (path == nullptr || *path == 0) {
        openError_ = ERR_BAD_ARGUMENT;
        return -1;
    }
    // The converted name only feeds GetName; the file is opened with the caller's bytes unchanged.
    const WideString name = Utf8ToWide(path);
    return OpenPath(path, name.get(), O_RDWR, true);
}

int CWinFileIO::OpenPath(std::string path, std::u16string name, int flags, bool readOnlyFallback) {
    FileDescriptor file = FileDescriptor::Open(path.c_str(), flags);
    int error = errno;
    // A file that may be read but not written fails the first try and opens here. When both tries
    // fail, the reported error is that of the second.
    if (!file.Valid() && readOnlyFallback) {
        file = FileDescriptor::Open(path.c_str(), O_RDONLY);
        error = errno;
    }
    if (!file.Valid()) {
        openError_ = ErrorFromErrno(error, ERR_READ_FAILED);
        return -1;
    }
    // The source reads through the descriptor where it is kept.
    file_ = std::move(file);
    source_ = OpenDescriptorSource(file_, path.c_str());
    if (!source_) {
        file_.Close();
        openError_ = ERR_OUT_OF_MEMORY;
        return -1;
    }
    openError_ = ERR_SUCCESS;
    name_ = std::move(name);
    path_ = std::move(path);
    // Taken once, so later writes through this object do not change it; after Create it describes
    // the empty file.
    identity_ = file_.Identity();
    return 0;
}

// With a source given at construction file_ is never valid, so Close leaves that source in place
// and reading can go on.
int CWinFileIO::Close() {
    // The source reads through the descriptor: it goes first.
    if (file_.Valid()) {
        source_.reset();
        file_.Close();
    }
    return 0;
}

int CWinFileIO::Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
    int64_t got = 0;
    if (bytesToRead > 0) {
        // A request for zero bytes skips this test and succeeds even with nothing open.
        got = buffer == nullptr || source_ == nullptr ? -1 : source_->Read(buffer, bytesToRead);
    }
    if (bytesRead != nullptr) {
        *bytesRead = got > 0 ? static_cast<uint32_t>(got) : 0;
    }
    return got < 0 ? ERR_READ_FAILED : ERR_SUCCESS;
}

int CWinFileIO::Write(const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten) {
    int64_t put = 0;
    if (bytesToWrite > 0) {
        // The write is positional and does not move source_, so the seek below must follow.
        // Writing 20 bytes at position 100 leaves the next read or write at 120.
        put = buffer == nullptr || !file_.Valid()
                  ? -1
                  : file_.PWrite(buffer, bytesToWrite, source_->Tell());
    }
    if (put > 0) {
        source_->Seek(put, SEEK_FROM_CURRENT);
    }
    if (bytesWritten != nullptr) {
        *bytesWritten = put > 0 ? static_cast<uint32_t>(put) : 0;
    }
    return put == int64_t{bytesToWrite} ? ERR_SUCCESS : ERR_WRITE_FAILED;
}

int CWinFileIO::Seek(int64_t distance, uint32_t origin) {
    if (source_ == nullptr || origin > SEEK_FROM_END) {
        return 0;
    }
    if (origin == SEEK_FROM_END && !source_->Seekable()) {
        return ERR_UNSEEKABLE;
    }
    // A base of -1 means the position or size is unknown; the seek is then dropped and reported as
    // 0.
    const int64_t base = origin == SEEK_FROM_START     ? 0
                         : origin == SEEK_FROM_CURRENT ? source_->Tell()
                                                       : GetSize();
    int64_t target = 0;
    if (base < 0 || !SeekTarget(base, distance, &target)) {
        return 0;
    }
    // Failed stays true after an earlier failure, so its value is kept to tell whether this seek
    // caused a new one.
    const bool failedBefore = source_->Failed();
    if (source_->Seek(target, SEEK_FROM_START) >= 0) {
        return 0;
    }
    if (source_->Failed() && !failedBefore) {
        return ERR_READ_FAILED;
    }
    return source_->Seekable() ? ERR_READ_FAILED : ERR_UNSEEKABLE;
}

int CWinFileIO::Create(const char16_t* name) {
    // There is no read-only fallback: a file that cannot be written must fail here, not open with
    // its old content.
    return OpenNamed(name, O_RDWR | O_CREAT | O_TRUNC, false);
}

int CWinFileIO::Delete() {
    // path_ outlives Close, so the file can still be unlinked by name. Over a given source path_
    // is empty and the call fails.
    Close();
    if (path_.empty()) {
        return -1;
    }
    return ::unlink(path_.c_str()) == 0 ? 0 : -1;
}

int CWinFileIO::Truncate() {
    if (!file_.Valid()) {
        return -1;
    }
    const int64_t position = source_->Tell();
    if (position < 0) {
        return -1;
    }
    // A position past the end lengthens the file with zeros instead of cutting it.
    return FileDescriptor::Truncate(file_.Get(), static_cast<off_t>(position)) == 0 ? 0 : -1;
}

int64_t CWinFileIO::GetPosition() {
    return source_ != nullptr ? source_->Tell() : -1;
}

int64_t CWinFileIO::GetSize() {
    if (file_.Valid()) {
        return file_.Size();
    }
    if (source_ == nullptr || !source_->Seekable()) {
        return -1;
    }
    // Without a descriptor the size is found by seeking to the end, so the old position is put
    // back before returning.
    const int64_t here = source_->Tell();
    const int64_t size = source_->Seek(0, SEEK_FROM_END);
    if (here >= 0) {
        source_->Seek(here, SEEK_FROM_START);
    }
    return size;
}

int CWinFileIO::GetName(char16_t* buffer) {
    CopyName(name_, buffer);
    return 0;
}

int CWinFileIO::GetPath(std::string* path) const {
    // path_ alone is not enough, since it remains set after Close.
    if (!file_.Valid() || path_.empty()) {
        path->clear();
        return ERR_UNSUPPORTED;
    }
    *path = path_;
    return 0;
}

int CWinFileIO::GetOpenedIdentity(FileIdentity* identity) const {
    *identity = file_.Valid() ? identity_ : FileIdentity{};
    return identity->known ? 0 : ERR_UNSUPPORTED;
}

std::unique_ptr<CIO> CWinFileIO::OpenCursor() {
    std::unique_ptr<ByteSource> cursor = source_ != nullptr ? source_->OpenCursor() : nullptr;
    if (!cursor) {
        return nullptr;
    }
    // The new object is built over a source, so it refuses to open, write or delete.
    return std::make_unique<CWinFileIO>(std::move(cursor));
}

}  // namespace audiodec
