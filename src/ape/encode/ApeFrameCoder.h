#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ape/encode/BitWriter.h"
#include "ape/encode/RangeEncoder.h"
#include "ape/format/PcmFormat.h"

namespace audiodec {

class PredictorCompress3950toCurrent;
class PredictorCompressNormal3930to3950;

// The frame data of an APE file, made one frame at a time from that frame's PCM alone, so that a
// file of any length is coded in the memory of one frame. A frame is closed only when the next
// one arrives (files up to version 3950 overlap a frame's last bytes with the next frame's first
// ones); whatever can no longer change is handed out in file byte order as it is made.
class ApeFrameCoder {
  public:
    // The options must have been checked (ApeFileLayout::Check).
    ApeFrameCoder(const PcmFormat& format, int fileVersion, int compressionLevel,
                  bool useSpecialCodes);
    ~ApeFrameCoder();
    ApeFrameCoder(const ApeFrameCoder&) = delete;
    ApeFrameCoder& operator=(const ApeFrameCoder&) = delete;

    // Codes one frame of `blocks` whole blocks; the PCM is not needed after the call. Throws
    // EncodeError for a signal the residual code cannot carry.
    void AddFrame(const uint8_t* pcm, size_t blocks);
    // Closes the last frame; nothing may be added after it.
    void Finish();
    // Appends the frame data that is final to *file (whole words; after Finish, all of it).
    void TakeFinished(std::vector<uint8_t>* file);

    // Frames added so far, and where each begins in the frame data.
    size_t FrameCount() const { return starts_.size(); }
    const std::vector<uint64_t>& FrameStarts() const { return starts_; }

  private:
    struct Head {
        uint32_t crcWord = 0;
        uint32_t specialCodes = 0;
    };

    Head Analyse(const uint8_t* pcm, size_t blocks) const;
    void CloseFrame(const Head* next);
    template <class Predictor>
    void CodeBlocks(Predictor& x, Predictor& y, const uint8_t* pcm, size_t blocks, bool xOnly);

    PcmFormat format_;
    int version_;
    bool useSpecialCodes_;
    BitWriter writer_;
    RangeEncoder coder_;
    std::unique_ptr<PredictorCompress3950toCurrent> newX_;
    std::unique_ptr<PredictorCompress3950toCurrent> newY_;
    std::unique_ptr<PredictorCompressNormal3930to3950> oldX_;
    std::unique_ptr<PredictorCompressNormal3930to3950> oldY_;
    std::vector<uint64_t> starts_;
    bool open_ = false;  // a frame is coded but not closed
    bool finished_ = false;
};

}  // namespace audiodec
