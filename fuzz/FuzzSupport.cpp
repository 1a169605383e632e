/*
 * Presents one fuzz input in the forms the decoder exports accept. MemoryFile copies the bytes
 * into an anonymous file and publishes its path only once the copy is complete. CallbackInput
 * borrows the bytes and hands itself out as the user pointer, so both must stay in place while a
 * decoder uses them; its callbacks share one position.
 */
#include "FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace audiodec::fuzz {

MemoryFile::MemoryFile(const uint8_t* data, size_t size) {
    fd_ = memfd_create("audiodec-fuzz", MFD_CLOEXEC);
    if (fd_ < 0) {
        return;
    }
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd_, data + written, size - written);
        // write may take fewer bytes than offered, so the loop goes on from what was taken; an
        // error closes the file and makes ok() false.
        if (n <= 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        written += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

CallbackInput::CallbackInput(const uint8_t* data, size_t size, bool seekable, int64_t largestRead)
    : data_(data),
      size_(static_cast<int64_t>(size)),
      largestRead_(std::max<int64_t>(1, largestRead)),
      io_{ReadBytes, seekable ? SeekTo : nullptr, seekable ? Tell : nullptr} {}

int64_t CallbackInput::ReadBytes(void* user, void* buffer, int64_t bytes) {
    auto* self = static_cast<CallbackInput*>(user);
    // A seek may leave the position past the end; the difference is then negative and the read
    // returns 0.
    const int64_t take = std::min({bytes, self->size_ - self->position_, self->largestRead_});
    if (take <= 0) {
        return 0;
    }
    std::memcpy(buffer, self->data_ + self->position_, static_cast<size_t>(take));
    self->position_ += take;
    return take;
}

int CallbackInput::SeekTo(void* user, int64_t offset, int origin) {
    auto* self = static_cast<CallbackInput*>(user);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? self->position_ : self->size_;
    if (origin < 0 || origin > 2 || base + offset < 0) {
        return -1;
    }
    self->position_ = base + offset;
    return 0;
}

int64_t CallbackInput::Tell(void* user) {
    return static_cast<CallbackInput*>(user)->position_;
}

uint32_t InputHash(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;
    // The step keeps this to at most 64 bytes: a size of 6400 gives a step of 101 and 64 samples.
    for (size_t i = 0; i < size; i += 1 + size / 64) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

}  // namespace audiodec::fuzz
