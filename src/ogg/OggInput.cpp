/*
 * Bridges libvorbisfile's C callbacks to a ByteSource. The input pointer handed to the static
 * callbacks is the OggInput itself, through which they reach the source and the optional watch.
 * Reads feed the watch and seeks restart it, so that its offsets stay in step with the source's
 * position.
 */
#include "ogg/OggInput.h"

#include <cerrno>

#include "ogg/PageWatch.h"

static_assert(sizeof(long) >= sizeof(int64_t), "libvorbisfile's positions must reach past 2 GiB");

namespace audiodec {

OggInput::OggInput(ByteSource& source, PageWatch* watch) : source_(source), watch_(watch) {
    if (watch_ != nullptr) {
        // An input that cannot seek has its offsets counted from 0, wherever it stood.
        watch_->Restart(source_.Seekable() ? source_.Tell() : 0);
    }
}

bool OggInput::EndReachable(ByteSource& source) {
    const int64_t at = source.Tell();
    if (at < 0) {
        return false;
    }
    const bool reachable = source.Seek(0, 2) >= 0;
    // The seek back stands first in the condition so that it runs even when the end could not be
    // reached.
    return source.Seek(at, 0) == at && reachable;
}

ov_callbacks OggInput::Callbacks(bool seekable) const {
    if (!seekable) {
        return ov_callbacks{&OggInput::Read, nullptr, nullptr, nullptr};
    }
    return ov_callbacks{&OggInput::Read, &OggInput::Seek, nullptr, &OggInput::Tell};
}

size_t OggInput::Read(void* buffer, size_t size, size_t count, void* input) {
    auto* self = static_cast<OggInput*>(input);
    if (size == 0) {
        return 0;
    }
    const int64_t got = self->source_.Read(buffer, static_cast<int64_t>(size * count));
    if (got < 0) {
        errno = EIO;  // how libvorbisfile tells a failed read from the end
        return 0;
    }
    self->bytesRead_ += got;
    if (self->watch_ != nullptr) {
        self->watch_->Feed(buffer, static_cast<size_t>(got));
    }
    return static_cast<size_t>(got) / size;
}

int OggInput::Seek(void* input, ogg_int64_t offset, int origin) {
    auto* self = static_cast<OggInput*>(input);
    const int64_t at = self->source_.Seek(offset, origin);
    if (at < 0) {
        return -1;
    }
    if (self->watch_ != nullptr) {
        // The position the source reports is used, since offset may count from the current place
        // or the end.
        self->watch_->Restart(at);
    }
    return 0;
}

// libvorbisfile takes positions as long, which is 64-bit on the LP64 hosts this library serves.
long OggInput::Tell(void* input) {
    return static_cast<long>(static_cast<OggInput*>(input)->source_.Tell());
}

}  // namespace audiodec
