#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/CIO.h"

namespace audiodec {

// A file held in memory, for tests and fuzzers. It behaves like an open file at position 0;
// Open and Create only record the name (Create also empties it). A read-only one refuses Write,
// Truncate and Create like a file opened for reading only. Delete always fails: there is no
// file to remove.
class MemoryIO : public CIO {
  public:
    explicit MemoryIO(std::vector<uint8_t> bytes, bool readOnly = false);

    int Open(const char16_t* name) override;
    int Close() override;
    int Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) override;
    int Write(const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten) override;
    int Seek(int64_t distance, uint32_t origin) override;
    int Create(const char16_t* name) override;
    int Delete() override;
    int Truncate() override;
    int64_t GetPosition() override;
    int64_t GetSize() override;
    int GetName(char16_t* buffer) override;

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    // Every Read call counts, those of 0 bytes included.
    int ReadCalls() const { return readCalls_; }
    // After this many more Read calls, every Read fails with ERR_READ_FAILED (-1: never).
    void FailReadsAfter(int calls) { readsBeforeFailure_ = calls; }

  private:
    std::vector<uint8_t> bytes_;
    bool readOnly_;
    uint64_t position_ = 0;
    int readCalls_ = 0;
    int readsBeforeFailure_ = -1;
    std::u16string name_;
};

}  // namespace audiodec
