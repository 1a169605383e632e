#pragma once

#include <cstdint>
#include <vector>

#include "io/ErrorCodes.h"

struct mpg123_handle_struct;

namespace audiodec {

// What a walk over an MPEG stream's frame headers finds, without decoding: its length in frames
// at its own rate, the frame index that later seeks use, and whether it is made of streams joined
// together.
struct MpegStreamScan {
    // Gaplessly trimmed as the decoder trims; -1 for joined streams, where only decoding tells.
    int64_t nativeFrames = -1;
    long firstRate = 0;
    // Streams joined together (frames that change their kind: rate, channels, layer; or that
    // follow the end an Info tag announces): libmpg123 counts and positions them as one stream
    // by rules of its own.
    bool joined = false;
    std::vector<int64_t> index;  // frame offsets every indexStep frames
    int64_t indexStep = 0;
};

// Scans a handle opened at the stream's start (its first frame parsed) that has decoded nothing.
// 0, or an ErrorCode.
ErrorCode ScanMpegStream(mpg123_handle_struct* scanner, MpegStreamScan* scan);

}  // namespace audiodec
