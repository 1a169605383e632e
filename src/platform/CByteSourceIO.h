#pragma once

#include "io/ByteSource.h"
#include "io/CIO.h"

namespace audiodec {

// A seekable ByteSource seen through the file interface, for the APE header code: reading and
// positioning only; everything that would change the input is refused.
class CByteSourceIO : public CIO {
  public:
    explicit CByteSourceIO(ByteSource* source) : source_(source) {}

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

  private:
    ByteSource* source_;
};

}  // namespace audiodec
