// The host source: the host's callbacks, seeked lazily, their tell checked against the reads.
#include <new>

#include "io/ByteSource.h"
#include "io/SeekTarget.h"

namespace audiodec {

namespace {

// The host's stream, owned by the first source over it and borrowed by its clones: each position
// seeks the stream to itself before it reads when another one moved it.
struct HostStream {
    StreamCallbacks io;
    void* user = nullptr;
    bool seekable = false;
    // Where the stream stands; -1 when a failure left it unknown.
    int64_t position = 0;
    // The next read checks the host's tell: once after each seek of the host's (and at the
    // start), so that a front-to-back decode costs one tell call.
    bool checkTell = true;
    // The host's tell contradicted the reads: every later read fails.
    bool lying = false;
};

class HostSource final : public ByteSource {
  public:
    HostSource(std::unique_ptr<HostStream> owned, int64_t position)
        : owned_(std::move(owned)), stream_(owned_.get()), position_(position) {}
    HostSource(HostStream* borrowed, int64_t position) : stream_(borrowed), position_(position) {}

    int64_t Read(void* buffer, int64_t bytes) override {
        if (bytes < 0 || stream_->lying || !Reposition()) {
            NoteFailure(ERR_READ_FAILED);
            return -1;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < bytes) {
            const int64_t got = stream_->io.read(stream_->user, out + done, bytes - done);
            if (got < 0 || got > bytes - done) {
                // Where the stream stopped is unknown: the next read seeks it again.
                stream_->position = -1;
                position_ += done;
                NoteFailure(ERR_READ_FAILED);
                return -1;
            }
            if (got == 0) {
                break;
            }
            done += got;
        }
        position_ += done;
        stream_->position = position_;
        if (stream_->seekable && stream_->checkTell) {
            stream_->checkTell = false;
            if (stream_->io.tell(stream_->user) != position_) {
                stream_->lying = true;
                NoteFailure(ERR_READ_FAILED);
                return -1;
            }
        }
        return done;
    }
    int64_t Seek(int64_t offset, int origin) override {
        if (!stream_->seekable || stream_->lying) {
            return -1;
        }
        if (origin == 2) {
            // Only the host knows where its end is.
            stream_->checkTell = true;
            if (stream_->io.seek(stream_->user, offset, 2) != 0) {
                // A refused seek may or may not have moved the host: its tell says where it
                // stands (checked by the next read), so that a host that can tell but not seek is
                // still read front to back.
                stream_->position = stream_->io.tell(stream_->user);
                return -1;
            }
            const int64_t at = stream_->io.tell(stream_->user);
            stream_->position = at;
            if (at < 0) {
                return -1;
            }
            position_ = at;
            return at;
        }
        const int64_t target = SeekTargetFrom(origin == 0   ? 0
                                              : origin == 1 ? position_
                                                            : -1,
                                              offset);
        if (target >= 0) {
            position_ = target;
        }
        return target;
    }
    int64_t Tell() override { return stream_->seekable ? position_ : -1; }
    bool Seekable() const override { return stream_->seekable; }
    std::unique_ptr<ByteSource> Clone() override {
        if (!stream_->seekable) {
            return nullptr;
        }
        return std::unique_ptr<ByteSource>(new (std::nothrow) HostSource(stream_, 0));
    }

  private:
    // Seeks lazily, so a front-to-back decode costs the host no seek calls at all.
    bool Reposition() {
        if (stream_->position == position_) {
            return true;
        }
        if (!stream_->seekable || stream_->io.seek(stream_->user, position_, 0) != 0) {
            return false;
        }
        stream_->position = position_;
        stream_->checkTell = true;
        return true;
    }

    std::unique_ptr<HostStream> owned_;
    HostStream* stream_;
    int64_t position_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenHostSource(const StreamCallbacks& callbacks, void* user) {
    if (callbacks.read == nullptr) {
        return nullptr;
    }
    std::unique_ptr<HostStream> stream(new (std::nothrow) HostStream);
    if (!stream) {
        return nullptr;
    }
    stream->io = callbacks;
    stream->user = user;
    // A seekable host stream is asked once where it is; decoding starts there. One that cannot
    // say is read front to back.
    if (callbacks.seek != nullptr && callbacks.tell != nullptr) {
        const int64_t at = callbacks.tell(user);
        stream->seekable = at >= 0;
        stream->position = at >= 0 ? at : 0;
    }
    if (!stream->seekable) {
        stream->io.seek = nullptr;
        stream->io.tell = nullptr;
    }
    const int64_t start = stream->position;
    return std::unique_ptr<ByteSource>(new (std::nothrow) HostSource(std::move(stream), start));
}

}  // namespace audiodec
