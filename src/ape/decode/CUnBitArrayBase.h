#pragma once

#include <cstdint>
#include <memory>

#include "io/CIO.h"

namespace audiodec {

// A buffered reader of the frame bitstream: a window of 32-bit little-endian words of the file,
// each read from its most significant bit down, refilled in bulk as the position advances.
class CUnBitArrayBase {
  public:
    CUnBitArrayBase() = default;
    virtual ~CUnBitArrayBase() = default;
    CUnBitArrayBase(const CUnBitArrayBase&) = delete;
    CUnBitArrayBase& operator=(const CUnBitArrayBase&) = delete;

    // Moves the unread words to the front and reads the file on behind them. The word before the
    // current one is kept too, so a short step back after a refill stays inside the window.
    virtual int RefillBuffer();
    // Starts reading at `startBit` of a window loaded from filePosition (-1: where the file is).
    virtual int LoadBuffer(int64_t filePosition, uint32_t startBit);
    // The same, but a word the window already holds is not read again: positioning at the next
    // frame after a damaged one then never steps back in the file.
    int MoveTo(int64_t filePosition, uint32_t startBit);
    virtual uint32_t ReadValue(int /*kind*/, int /*param1*/, int /*param2*/) { return 0; }
    virtual void AlignToByte() { bitIndex_ = (bitIndex_ + 7) & ~7u; }
    virtual int InitBuffer(CIO* io, int bytes, int version);
    virtual uint32_t ReadBits(unsigned n);

    uint32_t BitIndex() const { return bitIndex_; }
    // Bits of the window that came from the file; the rest is zero fill past its end.
    uint32_t ValidBits() const { return validBits_; }
    uint32_t BufferBits() const { return bufferBits_; }
    // The file offset of the window's first word.
    int64_t WindowPosition() const { return windowPosition_; }
    // Reads (and seeks) of the file that failed since InitBuffer. What a failed read should have
    // brought is zero fill in the window; the frame decoder counts these to tell that fill from
    // damaged data.
    uint32_t ReadFailures() const { return readFailures_; }

  protected:
    // Reads `bytes` into the window at word `firstWord`; a short read leaves zeros behind it.
    int ReadWords(uint32_t firstWord, uint32_t bytes);

    uint32_t bufferWords_ = 0;
    uint32_t bufferBytes_ = 0;
    uint32_t bufferBits_ = 0;
    int32_t version_ = 0;
    CIO* io_ = nullptr;
    // The window's first word lies at windowPosition_; the next refill reads at nextRead_, where
    // the reader puts the file itself, so others may move the shared file position meanwhile.
    int64_t windowPosition_ = 0;
    int64_t nextRead_ = 0;
    bool windowLoaded_ = false;
    uint32_t bitIndex_ = 0;
    uint32_t validBits_ = 0;
    uint32_t readFailures_ = 0;
    // One spare word past the window, always zero, so a two-word read at the edge stays inside.
    std::unique_ptr<uint32_t[]> wordBuffer_;
};

}  // namespace audiodec
