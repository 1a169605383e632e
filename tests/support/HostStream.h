#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audiodec.h"

namespace audiodec::test {

// Bytes a host holds, offered through the AudiodecIo callbacks as SetupIo takes them: a seekable
// input, or a pipe without seek and tell. Each read hands out at most `chunk` bytes (a pipe gives
// what it has, not what is asked for).
class HostStream {
  public:
    HostStream(std::vector<uint8_t> bytes, bool seekable, size_t chunk = SIZE_MAX);

    const AudiodecIo* Io() const { return &io_; }
    void* User() { return this; }
    // The read callback delivers the bytes before `offset` and fails from there on (-1: never).
    void FailFrom(int64_t offset) { failFrom_ = offset; }

  private:
    static int64_t Read(void* user, void* buffer, int64_t bytes);
    static int Seek(void* user, int64_t offset, int origin);
    static int64_t Tell(void* user);

    std::vector<uint8_t> bytes_;
    size_t chunk_;
    int64_t position_ = 0;
    int64_t failFrom_ = -1;
    AudiodecIo io_{};
};

}  // namespace audiodec::test
