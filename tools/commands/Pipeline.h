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

// Decodes frames [range.start, range.end) of source into sink.
DecodeResult Decode(PcmSource* source, const DecodeRange& range, PcmSink* sink);

// The library's decoding threads for one APE file when `jobs` files are decoded at once: one per
// processor left to each file, and no more than kMostAutomaticThreads.
int AutomaticThreads(int jobs);
// Each thread holds two APE frames of PCM (2.25 MiB for 16-bit stereo): the tool's memory stays
// bounded on a machine of many processors.
inline constexpr int kMostAutomaticThreads = 8;

}  // namespace audiodec::cli
