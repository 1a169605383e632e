/*
 * Reads an open file through a duplicated descriptor. A duplicate shares its kernel offset with
 * the original, so the position is kept in position_ and passed to pread on each read. Duplicate
 * must succeed before Read can work, and Seek only does arithmetic on position_.
 */
#include "io/FileCursor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "io/ErrorCodes.h"

namespace audiodec {

FileCursor::~FileCursor() {
    FileCursor::Close();
}

bool FileCursor::Duplicate(int fd) {
    Close();
    // The close-on-exec flag is set in the same call as the duplication, so a program started by
    // another thread cannot inherit the descriptor in between.
    fd_ = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    position_ = 0;
    return fd_ >= 0;
}

int FileCursor::Open(const char16_t* /*name*/) {
    return -1;
}

int FileCursor::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return 0;
}

int FileCursor::Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
    uint32_t total = 0;
    int result = ERR_SUCCESS;
    if (fd_ < 0 || (bytesToRead > 0 && buffer == nullptr)) {
        result = ERR_READ_FAILED;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    while (result == ERR_SUCCESS && total < bytesToRead) {
        const ssize_t got = ::pread(fd_, out + total, bytesToRead - total,
                                    static_cast<off_t>(position_ + int64_t{total}));
        if (got < 0) {
            // After an interruption total is unchanged, so the loop asks again for the same bytes.
            if (errno != EINTR) {
                result = ERR_READ_FAILED;
            }
        } else if (got == 0) {
            break;  // the end of the file: a short read, still a success
        } else {
            total += static_cast<uint32_t>(got);
        }
    }
    // Bytes that arrived before a failure still count: they move the position and are reported
    // along with the error.
    position_ += total;
    if (bytesRead != nullptr) {
        *bytesRead = total;
    }
    return result;
}

int FileCursor::Write(const void* /*buffer*/, uint32_t /*bytesToWrite*/, uint32_t* bytesWritten) {
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    return ERR_WRITE_FAILED;
}

int FileCursor::Seek(int64_t distance, uint32_t origin) {
    int64_t target = 0;
    // The size is fetched only for a seek from the end. If that fails it is -1 and the position
    // stays put.
    const int64_t size = origin == SEEK_FROM_END ? GetSize() : 0;
    if (size >= 0 && SeekTarget(origin, position_, size, distance, &target)) {
        position_ = target;
    }
    return 0;
}

int FileCursor::Create(const char16_t* /*name*/) {
    return -1;
}

int FileCursor::Delete() {
    return -1;
}

int FileCursor::Truncate() {
    return -1;
}

int64_t FileCursor::GetPosition() {
    return fd_ >= 0 ? position_ : -1;
}

int64_t FileCursor::GetSize() {
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        return -1;
    }
    return static_cast<int64_t>(info.st_size);
}

int FileCursor::GetName(char16_t* buffer) {
    CopyName(std::u16string(), buffer);
    return 0;
}

std::unique_ptr<CIO> FileCursor::OpenCursor() {
    auto cursor = std::make_unique<FileCursor>();
    // Duplicating a closed cursor's -1 fails, so the result is null.
    if (!cursor->Duplicate(fd_)) {
        return nullptr;
    }
    return cursor;
}

}  // namespace audiodec
