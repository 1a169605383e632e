/*
 * Passes reads through to the wrapped input and records the lowest offset at which a successful
 * one came up short, while writes are refused.
 */
#include "io/WatchedInput.h"

#include <algorithm>

#include "engine/ErrorCode.h"

namespace audiodec {

int WatchedInput::Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
    // Taken first, because the read moves the position.
    const int64_t at = input_->GetPosition();
    uint32_t got = 0;
    const int result = input_->Read(buffer, bytesToRead, &got);
    // A read of 100 bytes at 950 that gets 50 lowers endSeen_ to 1000; a read that returns an
    // error says nothing about the end.
    if (result == 0 && got < bytesToRead && at >= 0) {
        endSeen_ = std::min(endSeen_, at + int64_t{got});
    }
    if (bytesRead != nullptr) {
        *bytesRead = got;
    }
    return result;
}

int WatchedInput::Write(const void* /*buffer*/, uint32_t /*bytesToWrite*/, uint32_t* bytesWritten) {
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    return ERR_WRITE_FAILED;
}

}  // namespace audiodec
