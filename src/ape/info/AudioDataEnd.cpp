#include "ape/info/AudioDataEnd.h"

#include <algorithm>

#include "ape/format/ApeConstants.h"
#include "ape/format/ByteOrder.h"

namespace audiodec {

AudioBoundary AudioDataEnd(const APEStreamInfo& info, int64_t lastFrameStart) {
    const int64_t lowerBound = std::max<int64_t>(lastFrameStart, 0) + (info.frameCount > 0 ? 1 : 0);
    if (info.fileVersion < APE_FIRST_DESCRIPTOR_VERSION || !info.descriptorCopy) {
        return {lowerBound, false};
    }
    const uint8_t* d = info.descriptorCopy.get();
    const bool generated =
        (static_cast<uint32_t>(info.formatFlags) & FORMAT_GENERATE_WAV_HEADER) != 0;
    const int64_t dataStart = int64_t{info.streamOffset} + LoadLE32(d + 8) + LoadLE32(d + 12) +
                              LoadLE32(d + 16) + (generated ? 0 : LoadLE32(d + 20));
    const uint64_t frameData = uint64_t{LoadLE32(d + 24)} | (uint64_t{LoadLE32(d + 28)} << 32);
    // Past the last frame's start, or (no frames) not before the data: anything else is a
    // descriptor that cannot be right, and the lower bound is all that is known.
    if (frameData > (uint64_t{1} << 48)) {
        return {lowerBound, false};
    }
    const int64_t end = dataStart + static_cast<int64_t>(frameData) + LoadLE32(d + 32);
    if (end < std::max(lowerBound, dataStart)) {
        return {lowerBound, false};
    }
    return {end, true};
}

}  // namespace audiodec
