#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/CIO.h"

namespace audiodec {

// A host's own input, as the host interface's callbacks give it: read, and optionally seek and
// tell. The callbacks are copied; `user` goes to each of them and stays the host's.
struct StreamCallbacks {
    // Bytes read into buffer, 0 at the end, -1 on an error.
    int64_t (*read)(void* user, void* buffer, int64_t bytes) = nullptr;
    // Origin 0 from the start, 1 from the current position, 2 from the end; 0 or -1.
    int (*seek)(void* user, int64_t offset, int origin) = nullptr;
    // The position, or -1.
    int64_t (*tell)(void* user) = nullptr;
};

// A CIO over the host's callbacks. With seek and tell it is a read-only file. Without them it is
// a stream read front to back: a forward seek reads and discards, GetSize is -1, and the last
// bytes read are kept (kDefaultHistory, or more on request) so that a reader may step back
// within them; a seek further back, or from the end, is ERR_UNSEEKABLE.
class CCallbackIO final : public CIO {
  public:
    CCallbackIO(const StreamCallbacks& callbacks, void* user);

    bool Seekable() const { return seekable_; }
    // Keeps at least `bytes` of what a stream read; false when memory is short (the history
    // stays as it was).
    bool KeepHistory(size_t bytes);
    // True once a callback reported an error.
    bool Failed() const { return failed_; }

    int Open(const char16_t* name) override;
    int Close() override;
    int Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) override;
    int Write(const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten) override;
    // 0; ERR_UNSEEKABLE as above; ERR_READ_FAILED when the host's seek or read fails.
    int Seek(int64_t distance, uint32_t origin) override;
    int Create(const char16_t* name) override;
    int Delete() override;
    int Truncate() override;
    int64_t GetPosition() override;
    int64_t GetSize() override;
    int GetName(char16_t* buffer) override;

    // Enough for the header analysis, which steps back at most one search block.
    static constexpr size_t kDefaultHistory = size_t{256} * 1024;

  private:
    // Fills as much of the request as the host has; false on a host error.
    bool ReadFromHost(uint8_t* buffer, uint32_t bytes, uint32_t* got);
    // Stream only: remembers bytes just taken from the host.
    void Remember(const uint8_t* bytes, uint32_t count);
    int64_t Retained() const;

    StreamCallbacks callbacks_;
    void* user_;
    bool seekable_;
    bool failed_ = false;
    int64_t position_ = 0;
    // Stream only: bytes taken from the host so far; the byte at stream offset p is kept at
    // history_[p % history_.size()] while p >= consumed_ - Retained().
    int64_t consumed_ = 0;
    std::vector<uint8_t> history_;
};

}  // namespace audiodec
