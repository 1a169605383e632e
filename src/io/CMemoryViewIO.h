#pragma once

#include <cstddef>
#include <cstdint>

#include "io/CIO.h"

namespace audiodec {

// A read-only view of bytes the host keeps alive: no copy is made. It behaves like a file opened
// for reading only, at position 0; it cannot be opened, created, written, cut or deleted.
class CMemoryViewIO final : public CIO {
  public:
    CMemoryViewIO(const void* data, size_t bytes);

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
    // Another view of the same bytes.
    std::unique_ptr<CIO> OpenCursor() override;

  private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t position_ = 0;
};

}  // namespace audiodec
