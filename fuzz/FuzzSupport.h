#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "audiodec.h"

namespace audiodec::fuzz {

// The input as a file without touching the disk: an anonymous in-memory file, named through
// /proc so that the path-taking exports can open it. Closed when the object goes.
class MemoryFile {
  public:
    MemoryFile(const uint8_t* data, size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// The input behind the host callbacks of the SetupIo exports, seekable or not, with reads cut to
// `largestRead` bytes so that short reads are exercised.
class CallbackInput {
  public:
    CallbackInput(const uint8_t* data, size_t size, bool seekable, int64_t largestRead);
    const AudiodecIo* Io() const { return &io_; }
    void* User() { return this; }

  private:
    static int64_t ReadBytes(void* user, void* buffer, int64_t bytes);
    static int SeekTo(void* user, int64_t offset, int origin);
    static int64_t Tell(void* user);

    const uint8_t* data_;
    int64_t size_;
    int64_t position_ = 0;
    int64_t largestRead_;
    AudiodecIo io_;
};

// A small number drawn from the input's bytes, so each input picks its own read sizes and seek
// targets without taking bytes away from the stream.
uint32_t InputHash(const uint8_t* data, size_t size);

}  // namespace audiodec::fuzz
