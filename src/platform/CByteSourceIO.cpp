/*
 * Adapts a borrowed ByteSource to the file interface by forwarding reads and positioning to it.
 * The position lives in the source itself, so anyone else using that source moves it too, and
 * Close leaves the source open.
 */
#include "platform/CByteSourceIO.h"

#include "engine/ErrorCode.h"

namespace audiodec {

int CByteSourceIO::Open(const char16_t* /*name*/) {
    return -1;
}

int CByteSourceIO::Close() {
    return 0;
}

// A short read, or none at the end, still returns ERR_SUCCESS; callers learn of it from
// *bytesRead, which is 0 after a failure.
int CByteSourceIO::Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
    const int64_t got = source_->Read(buffer, bytesToRead);
    if (bytesRead != nullptr) {
        *bytesRead = got > 0 ? static_cast<uint32_t>(got) : 0;
    }
    return got < 0 ? ERR_READ_FAILED : ERR_SUCCESS;
}

int CByteSourceIO::Write(const void* /*buffer*/, uint32_t /*bytesToWrite*/,
                         uint32_t* bytesWritten) {
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    return ERR_WRITE_FAILED;
}

int CByteSourceIO::Seek(int64_t distance, uint32_t origin) {
    if (!source_->Seekable()) {
        return ERR_UNSEEKABLE;
    }
    // A target before the start leaves the position alone, as the file interface promises.
    const int64_t before = source_->Tell();
    // The position was taken beforehand because a failed Seek may already have moved the source.
    if (source_->Seek(distance, static_cast<int>(origin)) < 0 && before >= 0) {
        source_->Seek(before, 0);
    }
    return ERR_SUCCESS;
}

int CByteSourceIO::Create(const char16_t* /*name*/) {
    return -1;
}

int CByteSourceIO::Delete() {
    return -1;
}

int CByteSourceIO::Truncate() {
    return -1;
}

int64_t CByteSourceIO::GetPosition() {
    return source_->Tell();
}

int64_t CByteSourceIO::GetSize() {
    const int64_t here = source_->Tell();
    if (here < 0) {
        return -1;
    }
    // Measures by seeking to the end, then goes back to where the caller was, so asking for the
    // size between reads does not disturb them.
    const int64_t size = source_->Seek(0, 2);
    source_->Seek(here, 0);
    return size;
}

int CByteSourceIO::GetName(char16_t* buffer) {
    CopyName(std::u16string(), buffer);
    return 0;
}

}  // namespace audiodec
