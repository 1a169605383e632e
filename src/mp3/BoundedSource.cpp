/*
 * Presents the start of another stream as a complete input, keeping its own position and clamping
 * reads and the end to the limit.
 */
#include "mp3/BoundedSource.h"

#include <algorithm>

#include "io/SeekTarget.h"

namespace audiodec {

int64_t BoundedSource::End() {
    const int64_t end = stream_->Seek(0, 2);
    if (end < 0) {
        NoteFailure(stream_->Failed() ? stream_->ReadError() : ERR_READ_FAILED);
        return -1;
    }
    // With a limit of 1000, a stream of 800 bytes ends at 800 and one of 5000 at 1000.
    return std::min(end, limit_);
}

int64_t BoundedSource::Read(void* buffer, int64_t bytes) {
    if (bytes < 0) {
        return -1;
    }
    // At or past the limit this is 0, which reads as the end.
    const int64_t take = std::min(bytes, std::max<int64_t>(0, limit_ - position_));
    if (take == 0) {
        return 0;
    }
    // Seeks each time because the stream's position is shared, and End() moves it too.
    const int64_t got =
        stream_->Seek(position_, 0) == position_ ? stream_->Read(buffer, take) : int64_t{-1};
    if (got < 0) {
        NoteFailure(stream_->Failed() ? stream_->ReadError() : ERR_READ_FAILED);
        return -1;
    }
    position_ += got;
    return got;
}

int64_t BoundedSource::Seek(int64_t offset, int origin) {
    // An unknown origin gives the base -1, as a failed End() does.
    const int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : origin == 2 ? End() : -1;
    const int64_t target = SeekTargetFrom(base, offset);
    if (target >= 0) {
        position_ = target;
    }
    return target;
}

}  // namespace audiodec
