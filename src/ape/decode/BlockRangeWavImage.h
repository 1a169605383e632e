#pragma once

#include <cstdint>

#include "ape/info/CAPEInfo.h"

namespace audiodec {

// Milliseconds of `blocks` at `sampleRate`, truncated, kept inside the 32-bit result (a damaged
// header can claim more than 24 days of audio); 0 for a rate that is not positive.
int32_t BlocksToMilliseconds(int64_t blocks, int32_t sampleRate);

// The WAV file a range of blocks of an analysed file makes: for the whole file its stored header
// and trailer, for a part of it a canonical header and no trailer; and the range's bit rate.
// Borrows the CAPEInfo.
class BlockRangeWavImage {
  public:
    BlockRangeWavImage() = default;
    BlockRangeWavImage(CAPEInfo* info, int64_t startBlock, int64_t finishBlock);

    bool Ranged() const { return ranged_; }
    int32_t HeaderLength() const;
    int32_t TrailerLength() const;
    // As CAPEInfo's copies: 0, or -1.
    int CopyHeader(uint8_t* destination, int64_t capacity) const;
    int CopyTrailer(uint8_t* destination, int64_t capacity);
    // The file's average bit rate, or for a part an estimate from the bytes of its frames (an
    // estimate nothing in the system reads).
    int32_t Kbps();

  private:
    CAPEInfo* info_ = nullptr;
    int64_t start_ = 0;
    int64_t finish_ = 0;
    bool ranged_ = false;
};

}  // namespace audiodec
