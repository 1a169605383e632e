#pragma once

#include <cstdint>

#include "io/CIO.h"

namespace audiodec {

// A read-only view of an open file through a descriptor of its own (a duplicate) at a position of
// its own: reads are positional (pread), so neither the file's other users nor their closing the
// original descriptor move or end it. Writing, cutting and naming are refused.
class FileCursor final : public CIO {
  public:
    FileCursor() = default;
    ~FileCursor() override;
    FileCursor(const FileCursor&) = delete;
    FileCursor& operator=(const FileCursor&) = delete;

    // Duplicates `fd`; false when that fails (the cursor then reads nothing).
    bool Duplicate(int fd);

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
    std::unique_ptr<CIO> OpenCursor() override;

  private:
    int fd_ = -1;
    int64_t position_ = 0;
};

}  // namespace audiodec
