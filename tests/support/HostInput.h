#pragma once

#include <cstdint>
#include <vector>

#include "audiodec.h"

namespace audiodec::test {

// A host's own input for the SetupIo exports: bytes in memory behind the AudiodecIo callbacks.
// Unseekable inputs hand out null seek and tell, like a pipe; reads may be cut to a few bytes
// to show that short reads are followed up. Failing reads can be switched on at a byte offset.
class HostInput {
  public:
    HostInput(std::vector<uint8_t> bytes, bool seekable, int64_t largestRead = 1 << 20);

    const AudiodecIo* Io() const { return &io_; }
    void* User() { return this; }
    // Every read that would deliver bytes at or past this offset fails from now on.
    void FailFrom(int64_t offset) { failFrom_ = offset; }
    int Seeks() const { return seeks_; }

  private:
    static int64_t ReadBytes(void* user, void* buffer, int64_t bytes);
    static int SeekTo(void* user, int64_t offset, int origin);
    static int64_t Tell(void* user);

    std::vector<uint8_t> bytes_;
    AudiodecIo io_;
    int64_t largestRead_;
    int64_t position_ = 0;
    int64_t failFrom_ = -1;
    int seeks_ = 0;
};

}  // namespace audiodec::test
