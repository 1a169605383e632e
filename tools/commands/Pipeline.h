#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Progress.h"
#include "input/PcmSource.h"
#include "output/PcmSink.h"

namespace audiodec::cli {

// What one decode covers and how it shows its progress.
struct DecodeRange {
    int64_t start = 0;
    int64_t end = -1;  // one past the last frame; -1: to the end of the stream
    int threads = 1;   // APE only: decoding handles working at once
    Progress* progress = nullptr;
    int slot = 0;

    // Shows done of length frames (length <= 0: not known) at rate on the progress, if any.
    void Show(int64_t done, int64_t length, int rate) const;
};

struct DecodeResult {
    bool sourceFailed = false;  // the decoder could not go on (reason says why)
    bool sinkFailed = false;    // the sink refused (its own reason)
    std::string reason;
    std::vector<Damage> damages;  // in order, each APE frame once
    int64_t frames = 0;           // delivered to the sink
};

// Decodes frames [range.start, range.end) of source into sink. An APE file (not a pipe) with
// more than one thread is decoded on handles of their own (DecodeOnManyHandles), which open the
// file input names.
DecodeResult Decode(PcmSource* source, const Input& input, const DecodeRange& range, PcmSink* sink);

// The decoding threads worth using on an APE file of that many APE frames when `jobs` files
// are decoded at once: one per processor left to each file, at most one per two frames.
int AutomaticThreads(int apeFrames, int jobs);

}  // namespace audiodec::cli
