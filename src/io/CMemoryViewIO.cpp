/*
 * Serves reads from a block of memory through the interface used for files. Read copies from
 * position_ and advances it, and Seek moves it, even past the end, where Read succeeds with zero
 * bytes. Calls that would open, write, cut or delete a file fail and leave the view as it was.
 */
#include "io/CMemoryViewIO.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "io/ErrorCodes.h"

namespace audiodec {

// Null data forces the size to 0, so Read never reaches the copy whatever length was given.
CMemoryViewIO::CMemoryViewIO(const void* data, size_t bytes)
    : data_(static_cast<const uint8_t*>(data)), size_(data != nullptr ? bytes : 0) {}

int CMemoryViewIO::Open(const char16_t* /*name*/) {
    return -1;
}

int CMemoryViewIO::Close() {
    return 0;
}

int CMemoryViewIO::Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
    uint32_t got = 0;
    int result = ERR_SUCCESS;
    if (bytesToRead > 0 && buffer == nullptr) {
        result = ERR_READ_FAILED;
    } else if (position_ < size_) {
        // The smaller value is picked in 64 bits, so a remainder above 4 GiB is not cut first.
        // With 10 bytes and position 8, a request for 4 gives 2.
        got = static_cast<uint32_t>(std::min<uint64_t>(bytesToRead, size_ - position_));
        if (got > 0) {
            std::memcpy(buffer, data_ + position_, got);
        }
        position_ += got;
    }
    if (bytesRead != nullptr) {
        *bytesRead = got;
    }
    return result;
}

int CMemoryViewIO::Write(const void* /*buffer*/, uint32_t /*bytesToWrite*/,
                         uint32_t* bytesWritten) {
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    return ERR_WRITE_FAILED;
}

int CMemoryViewIO::Seek(int64_t distance, uint32_t origin) {
    int64_t target = 0;
    if (SeekTarget(origin, static_cast<int64_t>(position_), static_cast<int64_t>(size_), distance,
                   &target)) {
        position_ = static_cast<uint64_t>(target);
    }
    return 0;
}

int CMemoryViewIO::Create(const char16_t* /*name*/) {
    return -1;
}

int CMemoryViewIO::Delete() {
    return -1;
}

int CMemoryViewIO::Truncate() {
    return -1;
}

int64_t CMemoryViewIO::GetPosition() {
    return static_cast<int64_t>(position_);
}

int64_t CMemoryViewIO::GetSize() {
    return static_cast<int64_t>(size_);
}

int CMemoryViewIO::GetName(char16_t* buffer) {
    CopyName(std::u16string(), buffer);
    return 0;
}

std::unique_ptr<CIO> CMemoryViewIO::OpenCursor() {
    // The new view starts at position 0, not at this one's.
    return std::make_unique<CMemoryViewIO>(data_, static_cast<size_t>(size_));
}

}  // namespace audiodec
