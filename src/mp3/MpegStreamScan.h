#pragma once

#include <cstdint>
#include <vector>

#include "engine/ErrorCode.h"

struct mpg123_handle_struct;

namespace audiodec {

// What a walk over an MPEG stream's frame headers finds, without decoding: its length in frames
// at its own rate, where every frame starts (for the seeks), and whether it is made of streams
// joined together.
struct MpegStreamScan {
    // Gaplessly trimmed as the decoder trims; -1 for joined streams, where only decoding tells.
    int64_t nativeFrames = -1;
    long firstRate = 0;
    // Streams joined together (frames that change their kind: rate, channels, layer; or that
    // follow the end an Info tag announces): libmpg123 counts and positions them as one stream
    // by rules of its own.
    bool joined = false;
    // Byte offsets of the audio frames, the first after an Info tag first; empty when memory ran
    // short.
    std::vector<int64_t> frameOffsets;
    int samplesPerFrame = 0;
    int layer = 0;
};

// Scans a handle opened at the stream's start (its first frame parsed) that has decoded nothing.
// 0, or an ErrorCode.
ErrorCode ScanMpegStream(mpg123_handle_struct* scanner, MpegStreamScan* scan);
// Fills frameOffsets from a handle just opened at the stream's start without gapless decoding
// (which would pass over the frames inside the encoder's delay).
void IndexMpegFrames(mpg123_handle_struct* walker, MpegStreamScan* scan);

}  // namespace audiodec
