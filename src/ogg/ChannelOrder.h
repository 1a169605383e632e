#pragma once

#include <cstddef>
#include <cstdint>

namespace audiodec {

// Vorbis orders 3 to 8 channels by their own rule (L C R for 3, ..., L C R SL SR BL BR LFE for
// 8); WAV orders them by rising speaker-mask bit (FL FR FC LFE BL BR ...).

// The WAVE_FORMAT_EXTENSIBLE mask of `channels` delivered in WAV order (mono FC, stereo FL FR,
// 3 to 8 by the Vorbis layouts); 0 when Vorbis names no layout (more than 8).
uint32_t WavChannelMask(int channels);

// Interleaved frames of `sampleBytes`-byte samples from Vorbis order into WAV order, in place.
// Counts without a layout, and 1 or 2 channels, stay as they are.
void VorbisToWavOrder(uint8_t* pcm, size_t frames, int channels, size_t sampleBytes);

}  // namespace audiodec
