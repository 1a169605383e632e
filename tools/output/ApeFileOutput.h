#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ape/encode/ApeOutput.h"
#include "output/SafeOutput.h"

namespace audiodec::cli {

// Where an encode writes its APE file: straight into the output's temporary file, whose header
// is written last; or, for an output written where it is (standard output, a FIFO, a device),
// into an unnamed scratch file in TMPDIR (or /tmp) first, copied out once the header is in
// place: such an output cannot take the header after the frames.
class ApeFileOutput final : public ApeOutput {
  public:
    explicit ApeFileOutput(SafeOutput* out) : out_(out) {}
    ~ApeFileOutput() override;
    ApeFileOutput(const ApeFileOutput&) = delete;
    ApeFileOutput& operator=(const ApeFileOutput&) = delete;

    // Makes the scratch file where one is needed; false on failure (Reason() says why).
    bool Start();

    bool Append(const uint8_t* bytes, size_t size) override;
    bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t size) override;
    bool ReadAt(uint64_t offset, uint8_t* bytes, size_t size) override;
    bool Truncate(uint64_t size) override;

    // Copies the scratch file out, if there is one, and commits the output.
    bool Finish();
    // Why the latest failure happened, without the output's name.
    const std::string& Reason() const;
    // The failure was the scratch file's (so the output's name is not the one to blame).
    bool ScratchFailed() const { return !scratchReason_.empty(); }

  private:
    bool ScratchFail(const std::string& what, int error);
    bool FlushScratch();

    SafeOutput* out_;
    int scratch_ = -1;
    std::string scratchFolder_;
    uint64_t scratchSize_ = 0;
    std::vector<uint8_t> pending_;  // appended, not yet in the scratch file
    std::string scratchReason_;
};

}  // namespace audiodec::cli
