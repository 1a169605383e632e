#pragma once

#include <cstdint>
#include <memory>

#include "ape/decode/CCircleBuffer.h"
#include "ape/decode/CUnBitArray.h"
#include "ape/decode/IPredictorDecompress.h"
#include "ape/decode/ReconstructBlock.h"
#include "ape/dsp/CpuLevel.h"
#include "io/CIO.h"

namespace audiodec {

class CrcRun;

// What of the stream the blocks are decoded by.
struct StreamLayout {
    int32_t version = 0;
    int32_t compressionLevel = 0;
    int32_t blockAlign = 0;
    bool stereo = false;
    BlockLayout layout = BlockLayout::None;
};

// One frame at a time of the bitstream: a reader of its own over the file, both channels'
// predictors and residual coders, and the frame's checks. The frame decoder drives it a chunk of
// blocks at a time (residuals, then the stages, then the writing), so that it can drive two side
// by side.
class FrameStream {
  public:
    // The result of closing a frame.
    struct Closing {
        bool intact = false;
        // A read or seek of the file failed since the frame before was closed.
        bool lostToInput = false;
        // Just past the frame's data, in whole words from the first frame's.
        int64_t dataEnd = -1;
    };

    // Makes the reader over `io` and the predictors: 0, ERR_OUT_OF_MEMORY, or the error of a
    // compression level the predictors refuse.
    int Prepare(CIO* io, const StreamLayout& stream, CpuLevel level);
    int MoveTo(int64_t position, uint32_t startBit) {
        return bitReader_->MoveTo(position, startBit);
    }

    // Starts a frame where the reader stands: its CRC and special codes, everything reset.
    void Open();
    // Ends the frame; charges it with the reads that failed since the frame before was closed.
    Closing Close();

    // Nothing coded: both channels (the one of mono) silent.
    bool Silent() const { return silent_; }
    bool Damaged() const { return damaged_; }
    void MarkDamaged() { damaged_ = true; }
    // The residuals of the next `n` blocks in the frame's order, into x and y.
    ResidualRun Residuals(int32_t* x, int32_t* y, int n);
    // After Residuals were decoded into them: x and y restored in place (y zero for one channel).
    template <class Predictor>
    void Restore(int32_t* x, int32_t* y, int n) {
        RestoreStages<Predictor>(x, y, n);
        RestoreAdaptive<Predictor>(x, y, n);
    }
    // Restore in its two steps: the filter stages of both channels, then the adaptive stages.
    template <class Predictor>
    void RestoreStages(int32_t* x, int32_t* y, int n);
    template <class Predictor>
    void RestoreAdaptive(int32_t* x, int32_t* y, int n);
    // The adaptive stages of two frames of one stream after their filter stages: in one loop for
    // two stereo frames of version 3950 on, else one after the other. n 0: nothing of that frame.
    static void RestoreAdaptiveOfTwo(FrameStream& a, int32_t* ax, int32_t* ay, int na,
                                     FrameStream& b, int32_t* bx, int32_t* by, int nb);
    // The blocks written into `ring`, up to its wrap point at a time; *done counts what was
    // written. Throws CodecError(ERR_BAD_CHECKSUM) at a block that does not fit.
    void Put(CCircleBuffer& ring, CrcRun& run, const int32_t* x, const int32_t* y, int n,
             int* done) const;

    CUnBitArray& Reader() { return *bitReader_; }
    uint32_t& Crc() { return crc_; }
    const StreamLayout& Layout() const { return stream_; }
    // The bit of the file (its offset times 8 plus the bit) where the next frame would start,
    // once the frame is closed.
    int64_t NextFrameBit() const {
        return bitReader_->WindowPosition() * 8 + bitReader_->BitIndex();
    }
    // The reader's failed reads and seeks since it was made, and the count a frame was last
    // charged to (reads before that belong to frames already closed).
    uint32_t ReadFailures() const { return bitReader_->ReadFailures(); }
    void ForgiveReadFailures() { readFailuresSeen_ = bitReader_->ReadFailures(); }

  private:
    StreamLayout stream_;
    std::unique_ptr<CUnBitArray> bitReader_;
    std::unique_ptr<IPredictorDecompress> predictorX_;
    std::unique_ptr<IPredictorDecompress> predictorY_;
    ResidualCoderState coderStateX_;
    ResidualCoderState coderStateY_;
    int32_t lastX_ = 0;
    uint32_t crc_ = 0;
    uint32_t storedCrc_ = 0;
    uint32_t specialCodes_ = 0;
    bool silent_ = false;
    bool damaged_ = false;
    uint32_t readFailuresSeen_ = 0;
};

}  // namespace audiodec
