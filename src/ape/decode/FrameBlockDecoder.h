#pragma once

#include <cstdint>
#include <memory>

#include "ape/decode/CCircleBuffer.h"
#include "ape/decode/FrameStream.h"
#include "ape/dsp/CpuLevel.h"
#include "io/CIO.h"

namespace audiodec {

// The bitstream of an APE file turned into PCM blocks one frame at a time, for the frame decoder
// (CAPEDecompress), which schedules the frames and owns the ring they are written into: a
// frame's stored CRC and special codes, its residuals, the predictors, the writing of its blocks
// and the CRC over what was written. With a partner, the frame after it is decoded beside it in
// the same loop: the two frames' range coders are independent chains, so one thread gets through
// both in less time than through one and then the other.
class FrameBlockDecoder {
  public:
    using Stream = StreamLayout;

    // What became of a partner's frame when it was closed.
    enum class Partner {
        Intact,
        Damaged,
        // Its decoding cannot stand for what a continuous decode would have given: the frame
        // closed before it was intact but ended elsewhere than where the partner began (a seek
        // table that does not match the frames), or a read of the file failed meanwhile. Its
        // work is dropped, and decoding goes on from the frame closed before.
        Redo
    };

    // Makes the reader over `io` and the predictors: 0, ERR_OUT_OF_MEMORY, or the error of a
    // compression level the predictors refuse.
    int Prepare(CIO* io, const Stream& stream, CpuLevel level);
    // Makes the partner's reader (over the same file: its reads go where it stands) and
    // predictors, after Prepare: 0 or ERR_OUT_OF_MEMORY.
    int PreparePartner(CIO* io);
    bool HasPartner() const { return partner_ != nullptr; }
    // Where the next frame starts: `startBit` into the 32-bit word at file offset `position`.
    int MoveTo(int64_t position, uint32_t startBit) { return current_->MoveTo(position, startBit); }
    // The same, read anew from the file even where the reader's window holds that word.
    int LoadAt(int64_t position, uint32_t startBit) {
        return current_->Reader().LoadBuffer(position, startBit);
    }

    // Starts a frame where the reader stands: its CRC and special codes, everything reset.
    void Open() { current_->Open(); }
    // The frame's next `count` blocks written into `ring`, which must have room for them; the
    // number written. A frame damaged so far that its blocks cannot be trusted stops here (and
    // writes nothing more).
    int Decode(CCircleBuffer& ring, int count);
    // Ends the frame; false when it is damaged: a sample no valid frame gives, data running past
    // the file's, a CRC that differs, or the input failing to deliver its bytes.
    bool Close();
    bool Damaged() const { return current_->Damaged(); }

    // The partner's frame: moved to and opened while the current frame is opened, decoded beside
    // it, closed after it.
    int MovePartnerTo(int64_t position, uint32_t startBit);
    void OpenPartner() { partner_->Open(); }
    // Decode for the current frame into `ring` and, in the same loop, `partnerCount` blocks of
    // the partner's into `partnerRing` (*partnerDone: how many were written there).
    int DecodeBeside(CCircleBuffer& ring, int count, CCircleBuffer& partnerRing, int partnerCount,
                     int* partnerDone);
    // After Close: ends the partner's frame. Unless it is to be redone, it becomes the frame
    // closed last, and decoding goes on after it.
    Partner ClosePartner();

    // Frames found damaged because the input failed to deliver their bytes (a read or seek of the
    // file failed while they were decoded).
    int64_t FramesLostToInput() const { return framesLostToInput_; }
    // The file offset just past the data of the frame closed last (-1: none yet), in whole words
    // from the first frame's.
    int64_t ClosedFrameDataEnd() const { return closedFrameDataEnd_; }
    // Where the reader stands, in bits from the start of the file: after Close, where the next
    // frame's bits begin.
    int64_t ReaderBit() const { return current_->NextFrameBit(); }

  private:
    template <class Predictor>
    int DecodeRun(CCircleBuffer& ring, int count);
    template <class Predictor>
    void DecodeBothRuns(CCircleBuffer& ring, int count, int* done, CCircleBuffer& partnerRing,
                        int partnerCount, int* partnerDone);

    Stream stream_;
    CpuLevel level_ = CpuLevel::Plain;
    std::unique_ptr<FrameStream> current_;
    std::unique_ptr<FrameStream> partner_;
    // Where the partner's frame begins, and what the close of the frame before it found.
    int64_t partnerStartBit_ = -1;
    FrameStream::Closing lastClosing_;
    int64_t framesLostToInput_ = 0;
    int64_t closedFrameDataEnd_ = -1;
};

}  // namespace audiodec
