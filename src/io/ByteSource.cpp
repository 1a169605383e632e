/*
 * Serves bytes from memory, a POSIX file descriptor or a host's callbacks through one read
 * interface. Each source holds its own position. The descriptor or host stream belongs to the
 * first source over it, so clones must not outlive that one, while memory stays the caller's.
 * Files keep positions apart with positioned reads; a host stream has a single real position,
 * which each HostSource restores before it reads. The Open functions return null on failure, and
 * the file one also reports a cause.
 */
#include "io/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace audiodec {

namespace {

// The position a seek asks for, or -1 when it is before the start or does not fit.
int64_t SeekTarget(int64_t base, int64_t offset) {
    // The overflow test comes first so that the sum is never formed when it would not fit. A
    // negative offset cannot underflow because callers pass a base of 0 or more: base 10 with
    // offset -11 gives -1.
    if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0) {
        return -1;
    }
    return base + offset;
}

class MemorySource : public ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t bytes) : data_(data), size_(bytes) {}

    int64_t Read(void* buffer, int64_t bytes) override {
        if (bytes < 0) {
            return -1;
        }
        // A seek may leave the position past the end, where nothing is left. With 10 bytes and
        // position 8, a request for 5 takes 2.
        const uint64_t left = position_ < size_ ? size_ - position_ : 0;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(left, uint64_t(bytes)));
        // OpenMemorySource accepts null with 0 bytes, and memcpy must not be given a null pointer
        // even for an empty copy.
        if (take > 0) {
            std::memcpy(buffer, data_ + position_, take);
        }
        position_ += take;
        return static_cast<int64_t>(take);
    }
    int64_t Seek(int64_t offset, int origin) override {
        const int64_t base = origin == 0   ? 0
                             : origin == 1 ? static_cast<int64_t>(position_)
                             : origin == 2 ? static_cast<int64_t>(size_)
                                           : -1;
        const int64_t target = base < 0 ? -1 : SeekTarget(base, offset);
        if (target >= 0) {
            position_ = static_cast<uint64_t>(target);
        }
        return target;
    }
    int64_t Tell() override { return static_cast<int64_t>(position_); }
    bool Seekable() const override { return true; }
    std::unique_ptr<ByteSource> Clone() override {
        return std::unique_ptr<ByteSource>(new (std::nothrow) MemorySource(data_, size_));
    }

  private:
    const uint8_t* data_;
    size_t size_;
    uint64_t position_ = 0;
};

// The file's descriptor, owned by the source that opened it and borrowed by its clones.
struct Descriptor {
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor() { ::close(fd); }
    // A copy would close the same descriptor number twice, the second time perhaps after it was
    // reused for another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

class FileSource : public ByteSource {
  public:
    FileSource(std::unique_ptr<Descriptor> owned, bool seekable)
        : owned_(std::move(owned)), file_(owned_.get()), seekable_(seekable) {}
    FileSource(Descriptor* borrowed, bool seekable) : file_(borrowed), seekable_(seekable) {}

    int64_t Read(void* buffer, int64_t bytes) override {
        if (bytes < 0) {
            return -1;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < bytes) {
            // A single call asks for at most 1 GiB and the loop gathers the rest, so 3 GiB takes
            // three calls or more.
            const size_t want = static_cast<size_t>(std::min<int64_t>(bytes - done, 1 << 30));
            // Positioned reads keep every clone's position its own.
            const ssize_t got = seekable_ ? ::pread(file_->fd, out + done, want, position_)
                                          : ::read(file_->fd, out + done, want);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                readError_ = ErrorFromErrno(errno, ERR_READ_FAILED);
                // Bytes read before the failure are still delivered; a short count may thus mean
                // an error, which readError_ tells apart from the end.
                return done > 0 ? done : -1;
            }
            if (got == 0) {
                break;
            }
            done += got;
            position_ += got;
        }
        return done;
    }
    int64_t Seek(int64_t offset, int origin) override {
        if (!seekable_) {
            return -1;
        }
        int64_t base = -1;
        if (origin == 0) {
            base = 0;
        } else if (origin == 1) {
            base = position_;
        } else if (origin == 2) {
            struct stat info;
            if (::fstat(file_->fd, &info) == 0) {
                base = info.st_size;
            }
        }
        // A base of -1 stands for an unknown origin or a failed fstat, and leaves the position as
        // it was.
        const int64_t target = base < 0 ? -1 : SeekTarget(base, offset);
        if (target >= 0) {
            position_ = target;
        }
        return target;
    }
    int64_t Tell() override { return seekable_ ? position_ : -1; }
    bool Seekable() const override { return seekable_; }
    std::unique_ptr<ByteSource> Clone() override {
        if (!seekable_) {
            return nullptr;
        }
        // file_ is passed on, so a clone of a clone also borrows from the first source and does
        // not depend on the one in between.
        return std::unique_ptr<ByteSource>(new (std::nothrow) FileSource(file_, true));
    }

  private:
    // Must stay declared before file_, which the owning constructor initialises from it. Empty in
    // a clone.
    std::unique_ptr<Descriptor> owned_;
    Descriptor* file_;
    bool seekable_;
    int64_t position_ = 0;
};

// The host's stream, owned by the first source over it and borrowed by its clones: each position
// seeks the stream to itself before it reads when another one moved it.
struct HostStream {
    AudiodecIo io;
    void* user;
    // Where the host's stream really stands, shared by the sources over it; -1 when unknown, which
    // matches no source's position and so forces a seek.
    int64_t position = 0;
};

class HostSource : public ByteSource {
  public:
    HostSource(std::unique_ptr<HostStream> owned, int64_t position)
        : owned_(std::move(owned)),
          stream_(owned_.get()),
          seekable_(stream_->io.seek != nullptr && stream_->io.tell != nullptr),
          position_(position) {}
    HostSource(HostStream* borrowed, int64_t position)
        : stream_(borrowed),
          seekable_(stream_->io.seek != nullptr && stream_->io.tell != nullptr),
          position_(position) {}

    int64_t Read(void* buffer, int64_t bytes) override {
        if (bytes < 0 || !Reposition()) {
            return -1;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < bytes) {
            const int64_t got = stream_->io.read(stream_->user, out + done, bytes - done);
            if (got < 0 || got > bytes - done) {
                readError_ = ERR_READ_FAILED;
                if (seekable_) {
                    // Where the stream stopped is unknown: the next read seeks it again.
                    stream_->position = -1;
                }
                position_ += done;
                return done > 0 ? done : -1;
            }
            if (got == 0) {
                break;
            }
            done += got;
        }
        position_ += done;
        // Lets the other sources notice the move: after one has read up to 100, a clone at 0 seeks
        // to 0 first, and the former later seeks back to 100.
        stream_->position = position_;
        return done;
    }
    int64_t Seek(int64_t offset, int origin) override {
        if (!seekable_) {
            return -1;
        }
        if (origin == 2) {
            // Only the host knows where its end is.
            if (stream_->io.seek(stream_->user, offset, 2) != 0) {
                return -1;
            }
            const int64_t at = stream_->io.tell(stream_->user);
            // Stored even when it is -1, so that the next read seeks, since the host's stream has
            // moved in any case.
            stream_->position = at;
            if (at < 0) {
                return -1;
            }
            position_ = at;
            return at;
        }
        // Only the number changes here; the host is not asked until the next Read, so a position
        // it cannot reach fails there.
        const int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : -1;
        const int64_t target = base < 0 ? -1 : SeekTarget(base, offset);
        if (target >= 0) {
            position_ = target;
        }
        return target;
    }
    int64_t Tell() override { return seekable_ ? position_ : -1; }
    bool Seekable() const override { return seekable_; }
    std::unique_ptr<ByteSource> Clone() override {
        if (!seekable_) {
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
        if (!seekable_ || stream_->io.seek(stream_->user, position_, 0) != 0) {
            readError_ = seekable_ ? ERR_READ_FAILED : ERR_UNSEEKABLE;
            return false;
        }
        stream_->position = position_;
        return true;
    }

    // Must stay declared before stream_, and stream_ before seekable_, since each is initialised
    // from the one before it. Empty in a clone.
    std::unique_ptr<HostStream> owned_;
    HostStream* stream_;
    bool seekable_;
    int64_t position_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const char* path, ErrorCode* error) {
    *error = ERR_SUCCESS;
    if (path == nullptr || *path == 0) {
        *error = ERR_BAD_ARGUMENT;
        return nullptr;
    }
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = ErrorFromErrno(errno, ERR_READ_FAILED);
        return nullptr;
    }
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    // open succeeds on a folder for reading, so it is turned away here. The cause is worked out
    // before close, which may change errno.
    if (!known || S_ISDIR(info.st_mode)) {
        *error = ErrorFromErrno(known ? EISDIR : errno, ERR_READ_FAILED);
        ::close(fd);
        return nullptr;
    }
    // Other kinds, such as a pipe, are served with plain read, as pread fails on a pipe.
    const bool seekable = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
    std::unique_ptr<Descriptor> descriptor(new (std::nothrow) Descriptor(fd));
    // No owner exists yet, so the descriptor has to be closed by hand; after this Descriptor does
    // it.
    if (!descriptor) {
        ::close(fd);
        *error = ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    // On a failed allocation the descriptor closes the file.
    std::unique_ptr<ByteSource> source(new (std::nothrow)
                                           FileSource(std::move(descriptor), seekable));
    if (!source) {
        *error = ERR_OUT_OF_MEMORY;
    }
    return source;
}

std::unique_ptr<ByteSource> OpenMemorySource(const void* data, size_t bytes) {
    if (data == nullptr && bytes > 0) {
        return nullptr;
    }
    return std::unique_ptr<ByteSource>(new (std::nothrow)
                                           MemorySource(static_cast<const uint8_t*>(data), bytes));
}

std::unique_ptr<ByteSource> OpenHostSource(const AudiodecIo& io, void* user) {
    if (io.read == nullptr) {
        return nullptr;
    }
    std::unique_ptr<HostStream> stream(new (std::nothrow) HostStream{io, user, 0});
    if (!stream) {
        return nullptr;
    }
    // A seekable host stream is asked once where it is; decoding starts there.
    if (io.seek != nullptr && io.tell != nullptr) {
        stream->position = std::max<int64_t>(0, io.tell(user));
    }
    // Kept aside because stream is moved from in the next call, where the order of evaluating the
    // arguments is not fixed.
    const int64_t start = stream->position;
    return std::unique_ptr<ByteSource>(new (std::nothrow) HostSource(std::move(stream), start));
}

}  // namespace audiodec
