/*
 * Records the runs of a frame decoded elsewhere and can decode them again to bring a reader to the
 * same bit.
 */
#include "ape/decode/OneReaderPlace.h"

#include <algorithm>

#include "ape/decode/ReaderStart.h"

namespace audiodec {

void OneReaderPlace::Run(int32_t blocks) {
    if (runCount_ < RUNS) {
        runs_[static_cast<size_t>(runCount_++)] = blocks;
    } else {
        // Runs of 10, 20, 30, 40 and 50 are kept as 10, 20, 30 and 90.
        runs_[RUNS - 1] += blocks;
    }
}

void OneReaderPlace::Replay(FrameBlockDecoder& frames, CCircleBuffer& ring,
                            int64_t firstFrameOffset, int32_t blockAlign, int64_t* decoded) {
    // Cleared first, so a start that ReaderStart refuses still leaves the place outside, at the
    // frame's first bit.
    inside_ = false;
    int64_t word = 0;
    uint32_t bit = 0;
    if (!ReaderStart(firstFrameOffset, bit_, &word, &bit)) {
        return;
    }
    frames.MoveTo(word, bit);
    // Before its first run that reader had not opened the frame.
    if (runCount_ > 0) {
        frames.Open();
    }
    for (int i = 0; i < runCount_; ++i) {
        const int n = std::min(runs_[static_cast<size_t>(i)], ring.FreeBytes() / blockAlign);
        ring.DropTail(frames.Decode(ring, n) * blockAlign);
        *decoded += n;
    }
    bit_ = frames.ReaderBit();
}

}  // namespace audiodec
