#pragma once

#include <cstdint>
#include <memory>

#include "ape/format/ApeConstants.h"

namespace audiodec {

// The analysed values of an APE file. Query 3000 hands out this record itself, so the field
// order is part of the internal query interface. File positions, lengths and block counts are
// 64-bit, so files of 2 GiB and more are described exactly; the numeric queries clamp them into
// their 32-bit results.
struct APEStreamInfo {
    int32_t fileVersion = 0;
    int32_t compressionLevel = 0;
    int32_t formatFlags = 0;
    int32_t frameCount = 0;
    int32_t blocksPerFrame = 0;
    int32_t lastFrameBlocks = 0;
    int32_t channelCount = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t bytesPerSample = 0;
    int32_t blockAlign = 0;
    int32_t wavHeaderLength = 0;
    int64_t pcmDataLength = 0;
    int32_t wavTrailerLength = 0;
    int64_t wavFileLength = 0;
    // -1 when the input cannot tell its size (a pipe).
    int64_t fileLength = 0;
    int64_t blockCount = 0;
    int32_t durationMs = 0;
    int32_t averageKbps = 0;
    int32_t pcmKbps = 0;
    int64_t streamOffset = 0;
    int32_t seekEntryCount = 0;
    // Each frame's first byte counted from streamOffset: the stored 32-bit entries, continued past
    // 4 GiB as the increasing sequence they must be.
    std::unique_ptr<int64_t[]> frameOffsets;
    std::unique_ptr<uint8_t[]> frameBitOffsets;
    std::unique_ptr<uint8_t[]> storedWavHeader;
    std::unique_ptr<uint8_t[]> descriptorCopy;
    // Where the headers end (the frame data starts there in every file an encoder writes), and
    // the frame data's length as the descriptor states it (0 below version 3980).
    int64_t headerEnd = 0;
    int64_t frameDataLength = 0;
};

}  // namespace audiodec
