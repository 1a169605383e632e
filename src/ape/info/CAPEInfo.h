#pragma once

#include <cstdint>
#include <memory>

#include "ape/info/APEStreamInfo.h"
#include "io/CIO.h"

struct CAPETagStore;

namespace audiodec {

// An opened, analysed APE file: owns the file, the stream information and the tag store, and
// answers the numbered queries. Used by one thread at a time.
class CAPEInfo {
  public:
    // error: 0, or ERR_BAD_INPUT_FILE when the file cannot be opened or analysed. A non-null
    // givenTag is taken over instead of reading the file's own tag (and destroyed if the
    // construction fails). A path beginning with "http://" or "m01p://" reads its tag lazily.
    CAPEInfo(int* error, const char16_t* path, CAPETagStore* givenTag = nullptr);
    // The same over a file that is already open (an in-memory file, for instance); takes it over.
    // A null io gives ERR_BAD_ARGUMENT.
    CAPEInfo(int* error, std::unique_ptr<CIO> io, bool readTagNow = true);
    virtual ~CAPEInfo();

    CAPEInfo(const CAPEInfo&) = delete;
    CAPEInfo& operator=(const CAPEInfo&) = delete;

    // param1 is a frame index or a destination address, param2 a destination capacity in bytes.
    // Ids 1027, 1030 and 3000 return an object's address; every other result is a 32-bit value.
    intptr_t QueryInfo(int id, intptr_t param1 = 0, intptr_t param2 = 0);
    // 0 once the file has been analysed.
    int EnsureStreamInfo();
    // Closes the file and drops the analysis and the tag store; queries then answer -1 (null
    // for the object ids). Always 0.
    int ReleaseFile();

  private:
    void AttachTagStore(bool readNow);
    int32_t TagBytes();
    bool FrameInRange(intptr_t frame) const;
    intptr_t CopyWavHeader(uint8_t* destination, intptr_t capacity);
    intptr_t CopyWavTrailer(uint8_t* destination, intptr_t capacity);

    bool streamInfoReady_ = false;
    std::unique_ptr<CIO> io_;
    std::unique_ptr<CAPETagStore> tagStore_;
    APEStreamInfo streamInfo_;
};

}  // namespace audiodec
