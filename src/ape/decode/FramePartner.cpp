#include "ape/decode/FramePartner.h"

#include <algorithm>

namespace audiodec {

namespace {

// Frames up to this much PCM are paired: those of every encoder (294,912 blocks of 6 bytes are
// under 2 MiB), not the huge ones a header may ask for, whose memory would double.
constexpr int64_t MAX_FRAME_BYTES = int64_t{1} << 22;

}  // namespace

bool FramePartner::Prepare(FrameBlockDecoder& frames, CIO* io, int64_t frameBytes,
                           int32_t reserveBytes) {
    // The partner reads its frame where the seek table puts it, so the input must seek: a
    // stream read front to back does not know its size. Room for a whole frame before the wrap
    // point: the buffer never wraps.
    enabled_ = frameBytes <= MAX_FRAME_BYTES && io->GetSize() >= 0 &&
               buffer_.Prepare(static_cast<int32_t>(frameBytes), reserveBytes) &&
               frames.PreparePartner(io) == 0;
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
