/*
 * Generates repeatable PCM test signals and encodes them to APE in memory. MakePcm computes one
 * signed value per channel and block, and PutSample turns it into bytes of the requested depth.
 * The random values depend on the seed and on the order of the draws, so adding, removing or
 * moving a draw changes the generated noise.
 */
#include "support/encoded/EncodedApe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace audiodec::test {

namespace {

// Value must already fit the depth, since higher bits are cut off. 8-bit samples are stored
// unsigned, so -128 becomes 0 and 127 becomes 255; any depth other than 8 or 16 is written as
// three bytes.
void PutSample(std::vector<uint8_t>* out, int32_t value, int bits) {
    switch (bits) {
        case 8:
            out->push_back(static_cast<uint8_t>(value + 128));
            break;
        case 16:
            out->push_back(static_cast<uint8_t>(value));
            out->push_back(static_cast<uint8_t>(value >> 8));
            break;
        default:
            out->push_back(static_cast<uint8_t>(value));
            out->push_back(static_cast<uint8_t>(value >> 8));
            out->push_back(static_cast<uint8_t>(value >> 16));
            break;
    }
}

}  // namespace

std::vector<uint8_t> MakePcm(Signal signal, size_t blocks, int bitsPerSample, int channels,
                             uint32_t seed) {
    std::mt19937 rng(seed);
    // For 16 bits the range is -32768 to 32767, and eighth then draws from -4096 to 4095.
    const int32_t maxValue = (1 << (bitsPerSample - 1)) - 1;
    const int32_t minValue = -maxValue - 1;
    std::uniform_int_distribution<int32_t> full(minValue, maxValue);
    std::uniform_int_distribution<int32_t> eighth(minValue / 8, maxValue / 8);
    const double pi = 3.14159265358979323846;
    std::vector<uint8_t> out;
    out.reserve(blocks * static_cast<size_t>(channels * bitsPerSample / 8));
    for (size_t i = 0; i < blocks; ++i) {
        Signal now = signal;
        if (signal == Signal::kMixed) {
            const Signal order[] = {Signal::kSilence, Signal::kTone, Signal::kEqualChannels,
                                    Signal::kNoise};
            // Block 7000 gives 7000 / 3000 = 2, hence kEqualChannels; the cycle repeats after
            // 12000 blocks.
            now = order[(i / 3000) % 4];
        }
        // Computed once per block, outside the channel loop, so that every channel gets the same
        // noise. It draws from rng for every signal, even those that don't use the result.
        const int32_t shared =
            static_cast<int32_t>(maxValue / 4 * std::sin(2 * pi * static_cast<double>(i) / 97.0)) +
            eighth(rng) / 4;
        for (int c = 0; c < channels; ++c) {
            int32_t value = 0;
            switch (now) {
                case Signal::kSilence:
                    value = 0;
                    break;
                case Signal::kTone:
                    // The period is 50 blocks for channel 0 and 73 for channel 1.
                    value = static_cast<int32_t>(
                        maxValue / 4 *
                        std::sin(2 * pi * static_cast<double>(i) / (50.0 + 23.0 * c)));
                    break;
                case Signal::kNoise:
                    value = eighth(rng);
                    break;
                case Signal::kFullScaleNoise:
                    value = full(rng);
                    break;
                case Signal::kSquare:
                    // The level flips every 5 blocks, and adding c starts channel 1 at minValue
                    // while channel 0 starts at maxValue.
                    value = ((i / 5) + static_cast<size_t>(c)) % 2 == 0 ? maxValue : minValue;
                    break;
                case Signal::kEqualChannels:
                case Signal::kMixed:
                    value = shared;
                    break;
            }
            PutSample(&out, value, bitsPerSample);
        }
    }
    return out;
}

std::vector<uint8_t> MakeApe(const std::vector<uint8_t>& pcm, int sampleRate, int bitsPerSample,
                             int channels, const ApeEncodeOptions& options) {
    std::vector<uint8_t> ape;
    std::string message;
    const int result = EncodeApe(pcm.data(), pcm.size(), sampleRate, bitsPerSample, channels,
                                 options, &ape, &message);
    EXPECT_EQ(result, 0) << "encoder refused: " << message;
    return ape;
}

}  // namespace audiodec::test
