/*
 * Reorders PCM by one table and names its speakers by another; both are indexed by channels - 3,
 * so their rows must change together.
 */
#include "ogg/ChannelOrder.h"

#include <cstring>

namespace audiodec {

namespace {

// WAV channel i is Vorbis channel kOrders[channels - 3][i].
constexpr int kOrders[6][8] = {
    {0, 2, 1},          {0, 1, 2, 3},          {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4}, {0, 2, 1, 6, 5, 3, 4}, {0, 2, 1, 7, 5, 6, 3, 4},
};
// Bits rise in the order the row above yields: for 7 channels, bits 8, 9 and 10 of 0x70F are
// Vorbis channels 5, 3 and 4.
constexpr uint32_t kMasks[6] = {0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

}  // namespace

uint32_t WavChannelMask(int channels) {
    if (channels == 1) {
        return 0x4;
    }
    if (channels == 2) {
        return 0x3;
    }
    return channels >= 3 && channels <= 8 ? kMasks[channels - 3] : 0;
}

void VorbisToWavOrder(uint8_t* pcm, size_t frames, int channels, size_t sampleBytes) {
    if (channels < 3 || channels > 8 || sampleBytes > 4) {
        return;
    }
    const int* order = kOrders[channels - 3];
    const size_t frameBytes = static_cast<size_t>(channels) * sampleBytes;
    uint8_t frame[8 * 4];
    for (size_t at = 0; at < frames * frameBytes; at += frameBytes) {
        // Reads come from a copy because slots overwrite each other: with 3 channels, slot 1 is
        // written before slot 2 needs its old sample.
        std::memcpy(frame, pcm + at, frameBytes);
        for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
            std::memcpy(pcm + at + c * sampleBytes,
                        frame + static_cast<size_t>(order[c]) * sampleBytes, sampleBytes);
        }
    }
}

}  // namespace audiodec
