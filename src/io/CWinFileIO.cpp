#include "io/CWinFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "io/ErrorCodes.h"
#include "io/FileCursor.h"
#include "io/TextConversion.h"

namespace audiodec {

namespace {

// Opens and rejects folders, which the file interface never serves.
int OpenRegular(const char* path, int flags) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    struct stat info;
    const bool statted = ::fstat(fd, &info) == 0;
    if (!statted || S_ISDIR(info.st_mode)) {
        const int error = statted ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

bool WideNameToPath(const char16_t* name, std::string* path) {
    path->clear();
    return name != nullptr && Utf16ToUtf8(name, path, InvalidText::Refuse);
}

FileIdentity IdentityOf(int fd) {
    FileIdentity identity;
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0) {
        identity.known = true;
        identity.device = static_cast<uint64_t>(info.st_dev);
        identity.inode = static_cast<uint64_t>(info.st_ino);
        identity.size = static_cast<int64_t>(info.st_size);
        identity.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
        identity.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    }
    return identity;
}

CWinFileIO::~CWinFileIO() {
    CWinFileIO::Close();
}

int CWinFileIO::Open(const char16_t* name) {
    return OpenNamed(name, O_RDWR, true);
}

int CWinFileIO::OpenNamed(const char16_t* name, int flags, bool readOnlyFallback) {
    Close();
    std::string path;
    if (!WideNameToPath(name, &path) || path.empty()) {
        openError_ = ERR_BAD_ARGUMENT;
        return -1;
    }
    return OpenPath(std::move(path), name, flags, readOnlyFallback);
}

int CWinFileIO::OpenUtf8(const char* path) {
    Close();
    if (path == nullptr || *path == 0) {
        openError_ = ERR_BAD_ARGUMENT;
        return -1;
    }
    const WideString name = Utf8ToWide(path);
    return OpenPath(path, name.get(), O_RDWR, true);
}

int CWinFileIO::OpenPath(std::string path, std::u16string name, int flags, bool readOnlyFallback) {
    int fd = OpenRegular(path.c_str(), flags);
    int error = errno;
    if (fd < 0 && readOnlyFallback) {
        fd = OpenRegular(path.c_str(), O_RDONLY);
        error = errno;
    }
    if (fd < 0) {
        openError_ = ErrorFromErrno(error, ERR_READ_FAILED);
        return -1;
    }
    fd_ = fd;
    openError_ = ERR_SUCCESS;
    name_ = std::move(name);
    path_ = std::move(path);
    identity_ = IdentityOf(fd);
    return 0;
}

int CWinFileIO::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return 0;
}

int CWinFileIO::Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
    uint32_t total = 0;
    int result = ERR_SUCCESS;
    if (bytesToRead > 0 && buffer == nullptr) {
        result = ERR_READ_FAILED;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    while (result == ERR_SUCCESS && total < bytesToRead) {
        ssize_t got = ::read(fd_, out + total, bytesToRead - total);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result = ERR_READ_FAILED;
        } else if (got == 0) {
            break;  // end of file: a short total, still a success
        } else {
            total += static_cast<uint32_t>(got);
        }
    }
    if (bytesRead != nullptr) {
        *bytesRead = total;
    }
    return result;
}

int CWinFileIO::Write(const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten) {
    uint32_t total = 0;
    bool failed = bytesToWrite > 0 && buffer == nullptr;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (!failed && total < bytesToWrite) {
        ssize_t put = ::write(fd_, in + total, bytesToWrite - total);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            failed = true;
        } else {
            total += static_cast<uint32_t>(put);
        }
    }
    if (bytesWritten != nullptr) {
        *bytesWritten = total;
    }
    return failed || total != bytesToWrite ? ERR_WRITE_FAILED : ERR_SUCCESS;
}

int CWinFileIO::Seek(int64_t distance, uint32_t origin) {
    if (fd_ < 0) {
        return 0;
    }
    off_t base;
    if (origin == SEEK_FROM_START) {
        base = 0;
    } else if (origin == SEEK_FROM_CURRENT) {
        base = ::lseek(fd_, 0, SEEK_CUR);
    } else if (origin == SEEK_FROM_END) {
        struct stat info;
        base = ::fstat(fd_, &info) == 0 ? info.st_size : -1;
    } else {
        return 0;
    }
    if (base < 0) {
        return 0;
    }
    int64_t target = 0;
    if (SeekTarget(base, distance, &target)) {
        ::lseek(fd_, static_cast<off_t>(target), SEEK_SET);
    }
    return 0;
}

int CWinFileIO::Create(const char16_t* name) {
    return OpenNamed(name, O_RDWR | O_CREAT | O_TRUNC, false);
}

int CWinFileIO::Delete() {
    Close();
    if (path_.empty()) {
        return -1;
    }
    return ::unlink(path_.c_str()) == 0 ? 0 : -1;
}

int CWinFileIO::Truncate() {
    if (fd_ < 0) {
        return -1;
    }
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) {
        return -1;
    }
    int rc;
    do {
        rc = ::ftruncate(fd_, position);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
}

int64_t CWinFileIO::GetPosition() {
    if (fd_ < 0) {
        return -1;
    }
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    return position < 0 ? -1 : static_cast<int64_t>(position);
}

int64_t CWinFileIO::GetSize() {
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.st_size);
}

int CWinFileIO::GetName(char16_t* buffer) {
    CopyName(name_, buffer);
    return 0;
}

int CWinFileIO::GetPath(std::string* path) const {
    if (fd_ < 0 || path_.empty()) {
        path->clear();
        return ERR_UNSUPPORTED;
    }
    *path = path_;
    return 0;
}

int CWinFileIO::GetOpenedIdentity(FileIdentity* identity) const {
    *identity = fd_ >= 0 ? identity_ : FileIdentity{};
    return identity->known ? 0 : ERR_UNSUPPORTED;
}

std::unique_ptr<CIO> CWinFileIO::OpenCursor() {
    auto cursor = std::make_unique<FileCursor>();
    if (!cursor->Duplicate(fd_)) {
        return nullptr;
    }
    return cursor;
}

}  // namespace audiodec
