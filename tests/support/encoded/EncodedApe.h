#pragma once

#include <cstdint>
#include <vector>

#include "ape/encode/ApeEncoder.h"

namespace audiodec::test {

// Generated PCM for APE tests, and APE files made of it by the project's encoder.

enum class Signal {
    kSilence,
    kTone,            // a sine at a quarter of full scale, a different pitch per channel
    kNoise,           // white noise at an eighth of full scale
    kFullScaleNoise,  // white noise over the whole sample range
    kEqualChannels,   // a tone with noise, the same in every channel
    kSquare,          // a full-scale square wave, channels in opposite phase: the largest steps
    kMixed,           // changes signal every few thousand blocks: silence, tone, equal, noise
};

// Interleaved little-endian PCM of `blocks` blocks (8-bit unsigned, 16/24-bit signed).
std::vector<uint8_t> MakePcm(Signal signal, size_t blocks, int bitsPerSample, int channels,
                             uint32_t seed = 1);

// An APE file of the PCM; the current test fails (and the result is empty) when the encoder
// refuses.
std::vector<uint8_t> MakeApe(const std::vector<uint8_t>& pcm, int sampleRate, int bitsPerSample,
                             int channels, const ApeEncodeOptions& options = {});

}  // namespace audiodec::test
