#pragma once

#include <cstdint>

namespace audiodec {

// The WAVE_FORMAT_EXTENSIBLE speaker positions of the usual layout of 1 to 8 channels in WAV
// order (mono the front centre, stereo front left and right, ... 7.1); 0 for other counts.
inline uint32_t DefaultChannelMask(int channels) {
    constexpr uint32_t kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    return channels >= 1 && channels <= 8 ? kMasks[channels] : 0;
}

}  // namespace audiodec
