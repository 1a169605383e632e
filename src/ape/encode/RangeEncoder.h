#pragma once

#include <cstdint>

#include "ape/encode/BitWriter.h"

namespace audiodec {

// Range coder of the frame residuals, in the two coder generations (file versions 3930 to 3989,
// and 3990 on), writing into a BitWriter. Per frame: BeginFrame, EncodeResidual per channel per
// block in the decoder's order, EndFrame. Raw words of a frame go to the writer before BeginFrame.
class RangeEncoder {
  public:
    enum Channel { kX = 0, kY = 1 };

    RangeEncoder(int fileVersion, BitWriter* out);

    // The largest and smallest residuals the decoder's sign mapping can give back.
    static constexpr int32_t kMaxResidual = 1 << 30;
    static constexpr int32_t kMinResidual = -(1 << 30) + 1;

    // Starts the range-coded part of a frame (it begins at a byte boundary, which raw words keep)
    // and resets both channels' adaptive states.
    void BeginFrame();
    // Throws EncodeError for a residual outside kMinResidual..kMaxResidual.
    void EncodeResidual(Channel channel, int32_t residual);
    // Flushes the frame. For versions up to 3950 the decoder resumes two bytes before the end of
    // what it counted, so the next frame's first two stream bytes (`following`) share those
    // positions; the flush picks a code value whose bits there agree with them. `following` is
    // null for the last frame, which ends there too: its value decodes whatever follows it (a
    // trailer, a tag, nothing). Later versions use neither.
    void EndFrame(const uint8_t* following);

    // Bytes the writer held when the current (or last) frame's range-coded part began.
    size_t FrameStart() const { return frameStart_; }

  private:
    struct ChannelState {
        uint32_t k;
        uint32_t runningSum;
    };

    void EncodeValue(ChannelState& state, uint32_t value);
    void Normalise();
    void ShiftOutByte();
    void PropagateCarry();
    void EncodeSymbol(uint32_t symbol);
    // `value` in 0..total - 1, as one of `total` equally likely outcomes.
    void EncodeUniform(uint32_t value, uint32_t total);
    // `value` as `bits` equally likely bits (0 to 16).
    void EncodeBits(uint32_t value, unsigned bits);

    int version_;
    bool newCoder_;  // 3990 and later
    BitWriter* out_;
    size_t frameStart_ = 0;
    uint64_t low_ = 0;  // a 31-bit code window plus a carry bit above it
    uint32_t range_ = 0;
    ChannelState states_[2] = {};
};

}  // namespace audiodec
