#pragma once

#include <array>
#include <cstdint>

#include "ape/decode/CCircleBuffer.h"
#include "ape/decode/FrameBlockDecoder.h"

namespace audiodec {

// Where one reader decoding every frame in turn would stand, for a frame decoder that also takes
// frames decoded elsewhere (by worker threads, or beside the frame before): a bit of the file, or
// inside such a frame while it is delivered, after the runs of blocks that reader would have
// decoded of it so far. A seek leaves that reader there, which shows only when the next frame
// opens where it stands (a seek the table cannot place): the runs decoded once more then put the
// frame decoder's own reader in its place.
class OneReaderPlace {
  public:
    // The bit (-1: not known, as after a failed move); where the frame inside began while Inside.
    int64_t Bit() const { return bit_; }
    bool Inside() const { return inside_; }
    // The reader stands at `bit`, outside any frame.
    void At(int64_t bit) {
        bit_ = bit;
        inside_ = false;
    }
    // A frame from elsewhere, beginning at `startBit`, is about to be delivered.
    void Enter(int64_t startBit) {
        bit_ = startBit;
        inside_ = true;
        runCount_ = 0;
    }
    // Of that frame, `blocks` more in one run (runs past RUNS join the last: their blocks are
    // the same; only where a frame damaged on the way stops reading depends on them).
    void Run(int32_t blocks);
    // Inside: `frames`' reader put where that reader stands, its frame opened after the first
    // run, with the runs decoded through `ring` (which must have room for each) and dropped
    // again; the place is then that reader's bit. The blocks decoded, for *decoded.
    void Replay(FrameBlockDecoder& frames, CCircleBuffer& ring, int64_t firstFrameOffset,
                int32_t blockAlign, int64_t* decoded);

  private:
    static constexpr int RUNS = 4;
    int64_t bit_ = -1;
    bool inside_ = false;
    std::array<int32_t, RUNS> runs_{};
    int runCount_ = 0;
};

}  // namespace audiodec
