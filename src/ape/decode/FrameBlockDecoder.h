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

// The bitstream of an APE file turned into PCM blocks one frame at a time, for the frame decoder
// (CAPEDecompress), which schedules the frames and owns the ring they are written into: a
// frame's stored CRC and special codes, its residuals, the predictors, the writing of its blocks
// and the CRC over what was written.
class FrameBlockDecoder {
  public:
    // What of the stream the blocks are decoded by.
    struct Stream {
        int32_t version = 0;
        int32_t compressionLevel = 0;
        int32_t blockAlign = 0;
        bool stereo = false;
        BlockLayout layout = BlockLayout::None;
    };

    // Makes the reader over `io` and the predictors: 0, ERR_OUT_OF_MEMORY, or the error of a
    // compression level the predictors refuse.
    int Prepare(CIO* io, const Stream& stream, CpuLevel level);
    // Where the next frame starts: `startBit` into the 32-bit word at file offset `position`.
    int MoveTo(int64_t position, uint32_t startBit) {
        return bitReader_->MoveTo(position, startBit);
    }
    // The same, read anew from the file even where the reader's window holds that word.
    int LoadAt(int64_t position, uint32_t startBit) {
        return bitReader_->LoadBuffer(position, startBit);
    }

    // Starts a frame where the reader stands: its CRC and special codes, everything reset.
    void Open();
    // The frame's next `count` blocks written into `ring`, which must have room for them; the
    // number written. A frame damaged so far that its blocks cannot be trusted stops here (and
    // writes nothing more).
    int Decode(CCircleBuffer& ring, int count);
    // Ends the frame; false when it is damaged: a sample no valid frame gives, data running past
    // the file's, a CRC that differs, or the input failing to deliver its bytes.
    bool Close();
    bool Damaged() const { return damaged_; }

    // Frames found damaged because the input failed to deliver their bytes (a read or seek of the
    // file failed while they were decoded).
    int64_t FramesLostToInput() const { return framesLostToInput_; }
    // The file offset just past the data of the frame closed last (-1: none yet), in whole words
    // from the first frame's.
    int64_t ClosedFrameDataEnd() const { return closedFrameDataEnd_; }
    // Where the reader stands, in bits from the start of the file: after Close, where the next
    // frame's bits begin.
    int64_t ReaderBit() const {
        return bitReader_->WindowPosition() * 8 + int64_t{bitReader_->BitIndex()};
    }

  private:
    template <class Predictor>
    int DecodeRun(CCircleBuffer& ring, int count);
    template <class Predictor>
    void Restore(int32_t* rx, int32_t* ry, int n);
    void Put(CCircleBuffer& ring, CrcRun& run, const int32_t* rx, const int32_t* ry, int n,
             int* done) const;

    Stream stream_;
    std::unique_ptr<CUnBitArray> bitReader_;
    std::unique_ptr<IPredictorDecompress> predictorX_;
    std::unique_ptr<IPredictorDecompress> predictorY_;
    ResidualCoderState coderStateX_;
    ResidualCoderState coderStateY_;
    int32_t lastX_ = 0;
    uint32_t crc_ = 0;
    uint32_t storedCrc_ = 0;
    uint32_t specialCodes_ = 0;
    bool damaged_ = false;
    // The reader's failed reads as far as a frame has been charged with them.
    uint32_t readFailuresSeen_ = 0;
    int64_t framesLostToInput_ = 0;
    int64_t closedFrameDataEnd_ = -1;
};

}  // namespace audiodec
