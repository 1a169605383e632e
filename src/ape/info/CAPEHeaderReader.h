#pragma once

#include <cstdint>

#include "ape/info/APEStreamInfo.h"
#include "engine/ErrorCode.h"
#include "io/CIO.h"

namespace audiodec {

// Finds the APE stream in a file and analyses its header into an APEStreamInfo. Holds only the
// borrowed CIO and the cause of its last failure; short-lived. Works on inputs that cannot seek
// or tell their size: it only moves forward, apart from steps back of at most one search block
// (which such an input keeps buffered), and bounds what it allocates by the bytes that arrive.
class CAPEHeaderReader {
  public:
    explicit CAPEHeaderReader(CIO* io) : io_(io) {}

    // 0; -1 when the file is not a usable APE file (Cause() says why); ERR_NO_INPUT without a
    // CIO or a record.
    int ReadStreamInfo(APEStreamInfo* info);
    // Offset of "MAC " (behind an ID3v2 tag and up to 1 MiB of other bytes), or -1. With
    // positionAfter and a match the file is left at the magic, else where it was. This is how
    // any CIO is recognised as APE.
    int64_t LocateMagic(bool positionAfter);
    int ParseCurrentLayout(APEStreamInfo* info);
    int ParseLegacyLayout(APEStreamInfo* info);
    // Why the last analysis failed: ERR_BAD_INPUT_FILE (no APE stream), ERR_DAMAGED (a header
    // that contradicts itself or the file), ERR_OUT_OF_MEMORY; 0 after a success.
    ErrorCode Cause() const { return cause_; }

    // The magic may start this many bytes after the search start, and no further.
    static constexpr int32_t kSearchWindow = 1048576;
    // Bytes per Read call while searching.
    static constexpr uint32_t kSearchBlock = 65536;

  private:
    int64_t SkipId3Padding(int64_t start);
    int Fail(ErrorCode cause);
    static void FillDerivedValues(APEStreamInfo* info);

    CIO* io_;
    ErrorCode cause_ = ERR_SUCCESS;
};

}  // namespace audiodec
