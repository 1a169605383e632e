/*
 * Implements the file interface over a byte vector, with one position that reads and writes share.
 * Seek may place that position past the end: a read there gives 0 bytes and success, while a write
 * or Truncate extends the vector up to it. Read also counts its calls and can be set to start
 * failing.
 */
#include "io/MemoryIO.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/ErrorCode.h"

namespace audiodec {

MemoryIO::MemoryIO(std::vector<uint8_t> bytes, bool readOnly)
    : bytes_(std::move(bytes)), readOnly_(readOnly) {}

int MemoryIO::Open(const char16_t* name) {
    name_ = name != nullptr ? name : u"";
    position_ = 0;
    return 0;
}

int MemoryIO::Close() {
    return 0;
}

int MemoryIO::Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
    ++readCalls_;
    uint32_t got = 0;
    int result = ERR_SUCCESS;
    // After FailReadsAfter(2) two reads succeed, taking the counter to 0, and later ones fail. At
    // -1 the counter is not touched, and a read refused for its null buffer does not use one up.
    if (readsBeforeFailure_ == 0 || (bytesToRead > 0 && buffer == nullptr)) {
        result = ERR_READ_FAILED;
    } else {
        if (readsBeforeFailure_ > 0) {
            --readsBeforeFailure_;
        }
        if (bytesToRead > 0 && position_ < bytes_.size()) {
            got = static_cast<uint32_t>(std::min<size_t>(bytesToRead, bytes_.size() - position_));
            std::memcpy(buffer, bytes_.data() + position_, got);
            position_ += got;
        }
    }
    if (bytesRead != nullptr) {
        *bytesRead = got;
    }
    return result;
}

int MemoryIO::Write(const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten) {
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    // A memory file stays below 2 GiB, so a write far past its end fails instead of allocating.
    if (readOnly_ || (bytesToWrite > 0 && buffer == nullptr) ||
        position_ + bytesToWrite > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return ERR_WRITE_FAILED;
    }
    const size_t end = static_cast<size_t>(position_) + bytesToWrite;
    // Writing 4 bytes at position 10 of a 6-byte file gives end 14 and leaves bytes 6 to 9 zero. A
    // write of 0 bytes past the end extends the file too.
    if (end > bytes_.size()) {
        bytes_.resize(end);  // a gap left by a seek past the end reads as zeros
    }
    if (bytesToWrite > 0) {
        std::memcpy(bytes_.data() + position_, buffer, bytesToWrite);
    }
    position_ = end;
    if (bytesWritten != nullptr) {
        *bytesWritten = bytesToWrite;
    }
    return ERR_SUCCESS;
}

int MemoryIO::Seek(int64_t distance, uint32_t origin) {
    int64_t target = 0;
    // Without a valid target the position stays and the result is still 0, so a caller learns of
    // it from GetPosition.
    if (SeekTarget(origin, static_cast<int64_t>(position_), static_cast<int64_t>(bytes_.size()),
                   distance, &target)) {
        position_ = static_cast<uint64_t>(target);
    }
    return 0;
}

int MemoryIO::Create(const char16_t* name) {
    if (readOnly_) {
        return -1;
    }
    bytes_.clear();
    position_ = 0;
    name_ = name != nullptr ? name : u"";
    return 0;
}

int MemoryIO::Delete() {
    return -1;
}

int MemoryIO::Truncate() {
    if (readOnly_) {
        return -1;
    }
    // With the position past the end, this lengthens the file with zeros.
    bytes_.resize(position_);
    return 0;
}

int64_t MemoryIO::GetPosition() {
    return static_cast<int64_t>(position_);
}

int64_t MemoryIO::GetSize() {
    return static_cast<int64_t>(bytes_.size());
}

int MemoryIO::GetName(char16_t* buffer) {
    CopyName(name_, buffer);
    return 0;
}

}  // namespace audiodec
