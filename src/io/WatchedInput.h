#pragma once

#include <cstdint>
#include <memory>

#include "io/CIO.h"

namespace audiodec {

// Another input's reads, with where they found the file to end: the lowest offset at which a read
// came back short. A reader that decodes near that end needs to know it, because what it decodes
// there depends on where its reads ended. Only reading and positioning are passed on.
class WatchedInput final : public CIO {
  public:
    explicit WatchedInput(std::unique_ptr<CIO> input) : input_(std::move(input)) {}

    // The lowest offset at which a read ended short of its request; INT64_MAX while none has.
    int64_t EndSeen() const { return endSeen_; }

    int Open(const char16_t* /*name*/) override { return -1; }
    int Close() override { return 0; }
    int Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) override;
    int Write(const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten) override;
    int Seek(int64_t distance, uint32_t origin) override { return input_->Seek(distance, origin); }
    int Create(const char16_t* /*name*/) override { return -1; }
    int Delete() override { return -1; }
    int Truncate() override { return -1; }
    int64_t GetPosition() override { return input_->GetPosition(); }
    int64_t GetSize() override { return input_->GetSize(); }
    int GetName(char16_t* buffer) override { return input_->GetName(buffer); }

  private:
    std::unique_ptr<CIO> input_;
    int64_t endSeen_ = INT64_MAX;
};

}  // namespace audiodec
