#pragma once

#include <cstdint>

#include "ape/decode/FrameStream.h"
#include "ape/format/PcmFormat.h"
#include "ape/info/CAPEInfo.h"
#include "engine/ErrorCode.h"

namespace audiodec {

// What the frame decoder (CAPEDecompress) decodes of an analysed file, taken from its header
// and checked before anything is decoded: the PCM it writes, the frames, and the ring they go
// into.
struct DecodedLayout {
    // The ring holds the largest frame plus this many blocks, so one pass always closes a frame,
    // and keeps a reserve of RING_CAP_BLOCKS behind its wrap point.
    static constexpr int32_t RING_EXTRA_BLOCKS = 4096;
    static constexpr int32_t RING_CAP_BLOCKS = 64;

    PcmFormat format;
    StreamLayout stream;
    int32_t blocksPerFrame = 0;
    int32_t lastFrameBlocks = 0;
    int32_t frameCount = 0;
    int64_t totalBlocks = 0;
    int32_t sampleRate = 0;
    uint8_t fillByte = 0;
    int32_t ringBlocks = 0;

    // ERR_SUCCESS, or why the file is refused: ERR_BAD_INPUT_FILE when it was not analysed,
    // ERR_UNSUPPORTED for a version or layout the decoder does not serve, ERR_DAMAGED for a
    // header that contradicts itself, ERR_TOO_LARGE for frames beyond the ring's limit.
    static ErrorCode Read(const CAPEInfo& info, DecodedLayout* layout);
};

}  // namespace audiodec
