#pragma once

#include "ape/info/APEStreamInfo.h"
#include "io/CIO.h"

namespace audiodec {

// Finds the APE stream in a file and analyses its header into an APEStreamInfo. Holds only the
// borrowed CIO; short-lived.
class CAPEHeaderReader {
  public:
    explicit CAPEHeaderReader(CIO* io) : io_(io) {}

    // 0; -1 when the file is not a usable APE file; ERR_NO_INPUT without a CIO or a record.
    int ReadStreamInfo(APEStreamInfo* info);
    // Offset of "MAC " (behind an ID3v2 tag and up to 1 MiB of other bytes), or -1. With
    // positionAfter and a match the file is left at the magic, else where it was.
    int LocateMagic(bool positionAfter);
    int ParseCurrentLayout(APEStreamInfo* info);
    int ParseLegacyLayout(APEStreamInfo* info);

    // The magic may start this many bytes after the search start, and no further.
    static constexpr int32_t kSearchWindow = 1048576;
    // Bytes per Read call while searching.
    static constexpr uint32_t kSearchBlock = 65536;

  private:
    int32_t SkipId3Padding(int32_t start);
    static void FillDerivedValues(APEStreamInfo* info);

    CIO* io_;
};

}  // namespace audiodec
