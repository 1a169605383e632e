#pragma once

#include <cstdint>
#include <vector>

#include "engine/ErrorCode.h"
#include "io/ByteSource.h"
#include "mp3/Mpg123Handle.h"

namespace audiodec {

// What a walk over an MPEG stream's frame headers finds, without decoding: its length in frames
// at its own rate, where every frame starts (for the seeks), and whether it is made of streams
// joined together.
struct MpegStreamScan {
    // Gaplessly trimmed as the decoder trims; -1 where only decoding tells: streams joined
    // together, or a walk whose end libmpg123 counts otherwise than the decoding does.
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
    // Frames the walk met, the Info tag's aside, and where the one starts that the input did not
    // hold whole (-1 when the walk met the input's end between frames or after a cut libmpg123
    // counts itself).
    int64_t walkedFrames = 0;
    int64_t cutFrameAt = -1;
};

// Scans `view`, a reader of its own at the stream's start, with handles set up for `output` as
// the decoding's are: 0 (nativeFrames -1 when only decoding tells the length), or an ErrorCode.
// The frame offsets are filled only where the length is known.
ErrorCode ScanMpegSource(ByteSource* view, const Mp3Output& output, MpegStreamScan* scan);

}  // namespace audiodec
