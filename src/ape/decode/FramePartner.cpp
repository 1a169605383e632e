#include "ape/decode/FramePartner.h"

#include <algorithm>

namespace audiodec {

bool FramePartner::Prepare(FrameBlockDecoder& frames, CIO* io, int32_t frameBytes,
                           int32_t reserveBytes) {
    // Room for a whole frame before the wrap point: the buffer never wraps.
    enabled_ = buffer_.Prepare(frameBytes, reserveBytes) && frames.PreparePartner(io) == 0;
    return enabled_;
}

void FramePartner::Open(FrameBlockDecoder& frames, int32_t frame, int32_t blocks, int64_t offset,
                        int64_t firstOffset) {
    // Words are counted from the first frame's, as for every frame.
    const int64_t skip = (offset - firstOffset) % 4;
    // A failed move shows when the partner closes: it is then redone.
    frames.MovePartnerTo(offset - skip, static_cast<uint32_t>(skip) * 8);
    frames.OpenPartner();
    buffer_.MakeEmpty();
    frame_ = frame;
    blocks_ = blocks;
    decoded_ = moved_ = 0;
    closed_ = damaged_ = false;
}

int FramePartner::DecodeBeside(FrameBlockDecoder& frames, CCircleBuffer& ring, int count,
                               int64_t* decoded) {
    const int partnerCount = std::min(count, blocks_ - decoded_);
    int partnerDone = 0;
    const int done = frames.DecodeBeside(ring, count, buffer_, partnerCount, &partnerDone);
    decoded_ += partnerCount;
    *decoded += partnerCount;
    return done;
}

bool FramePartner::Close(FrameBlockDecoder& frames) {
    const FrameBlockDecoder::Partner outcome = frames.ClosePartner();
    if (outcome == FrameBlockDecoder::Partner::Redo) {
        frame_ = -1;
        enabled_ = false;
        return false;
    }
    closed_ = true;
    damaged_ = outcome == FrameBlockDecoder::Partner::Damaged;
    dataEnd_ = frames.ClosedFrameDataEnd();
    return true;
}

int FramePartner::Take(int want, int32_t blockAlign, const uint8_t** source) {
    const int n = std::min(blocks_ - moved_, want);
    *source = damaged_ ? nullptr : buffer_.Data() + int64_t{moved_} * blockAlign;
    moved_ += n;
    return n;
}

}  // namespace audiodec
