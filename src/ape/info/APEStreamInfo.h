#pragma once

#include <cstdint>
#include <memory>

#include "ape/format/ApeConstants.h"

namespace audiodec {

// The analysed values of an APE file. Query 3000 hands out this record itself, so the field
// order is part of the internal query interface.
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
    int32_t pcmDataLength = 0;
    int32_t wavTrailerLength = 0;
    int32_t wavFileLength = 0;
    int32_t fileLength = 0;
    int32_t blockCount = 0;
    int32_t durationMs = 0;
    int32_t averageKbps = 0;
    int32_t pcmKbps = 0;
    int32_t streamOffset = 0;
    int32_t seekEntryCount = 0;
    std::unique_ptr<uint32_t[]> frameOffsets;
    std::unique_ptr<uint8_t[]> frameBitOffsets;
    std::unique_ptr<uint8_t[]> storedWavHeader;
    std::unique_ptr<uint8_t[]> descriptorCopy;
};

}  // namespace audiodec
