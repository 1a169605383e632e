#pragma once

#include <cstdint>

#include "ape/decode/CCircleBuffer.h"
#include "ape/decode/FrameBlockDecoder.h"
#include "io/CIO.h"

namespace audiodec {

// The frame that the frame decoder decodes beside its current one (the frame after it), from its
// opening until all its blocks are in the ring: they wait meanwhile in a buffer of its own, one
// frame long and allocated once.
class FramePartner {
  public:
    // The buffer and the frame decoder's second reader for frames of `frameBytes` of PCM; false
    // (nothing paired) for an input that cannot seek, frames larger than any encoder writes, or
    // without the memory.
    bool Prepare(FrameBlockDecoder& frames, CIO* io, int64_t frameBytes, int32_t reserveBytes);
    // Set by Prepare; a partner that has to be redone turns it off for good.
    bool Enabled() const { return enabled_; }

    // `frame` of `blocks` blocks at file offset `offset` (`firstOffset`: the first frame's) opened
    // beside the frame decoder's current frame.
    void Open(FrameBlockDecoder& frames, int32_t frame, int32_t blocks, int64_t offset,
              int64_t firstOffset);
    // The partner's frame; -1 for none.
    int32_t Frame() const { return frame_; }
    bool Decoding() const { return frame_ >= 0 && !closed_; }
    // The current frame's `count` blocks into `ring` and as many of the partner's as it still has;
    // the current frame's written, as FrameBlockDecoder::Decode. *decoded grows by the partner's.
    int DecodeBeside(FrameBlockDecoder& frames, CCircleBuffer& ring, int count, int64_t* decoded);
    // Once the current frame is closed: false when the partner is to be redone (it is then
    // forgotten); otherwise it is closed, intact or not, and decoding goes on after it.
    bool Close(FrameBlockDecoder& frames);
    bool Damaged() const { return damaged_; }
    // As FrameBlockDecoder::ClosedFrameDataEnd, for the partner's frame once closed.
    int64_t DataEnd() const { return dataEnd_; }

    // Up to `want` of its blocks for the ring: how many, from *source (null for a damaged frame,
    // whose blocks are fill). Done once all are taken.
    int Take(int want, int32_t blockAlign, const uint8_t** source);
    bool Done() const { return moved_ == blocks_; }
    void Forget() { frame_ = -1; }

  private:
    bool enabled_ = false;
    CCircleBuffer buffer_;
    int32_t frame_ = -1;
    int32_t blocks_ = 0;
    int32_t decoded_ = 0;
    int32_t moved_ = 0;
    bool closed_ = false;
    bool damaged_ = false;
    int64_t dataEnd_ = -1;
};

}  // namespace audiodec
