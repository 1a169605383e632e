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
};

struct DecodeResult {
    bool sourceFailed = false;  // the decoder could not go on (reason says why)
    bool sinkFailed = false;    // the sink refused (its own reason)
    std::string reason;
    std::vector<Damage> damages;  // in order, each APE frame once
    int64_t frames = 0;           // delivered to the sink
};

// Decodes frames [range.start, range.end) of source into sink. For an APE input and more than
// one thread, the range is cut into contiguous runs of whole APE frames that handles of their
// own (each seeked to its run's start) decode at once, while the runs reach the sink in order:
// the bytes are those of one handle. input names the file those handles open.
DecodeResult Decode(PcmSource* source, const Input& input, const DecodeRange& range, PcmSink* sink);

// The decoding threads worth using on an APE file of that many APE frames when `jobs` files
// are decoded at once: one per processor left to each file, at most one per two frames.
int AutomaticThreads(int apeFrames, int jobs);

}  // namespace audiodec::cli
