/*
 * Builds a WAV file in memory: header, interleaved 16-bit samples, then the caller's trailer. With
 * one standard library the same arguments give the same bytes, since the generator is seeded
 * explicitly.
 */
#include "support/SignalWav.h"

#include <cmath>
#include <random>

namespace audiodec::test {
namespace {

// Writes the low byte first, so 0x0102 in two bytes becomes 02 01.
void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void PutChars(std::vector<uint8_t>& out, const char* text) {
    for (; *text != 0; ++text) {
        out.push_back(static_cast<uint8_t>(*text));
    }
}

}  // namespace

std::vector<uint8_t> SynthesizedWav(int rate, int channels, int frames, uint32_t seed,
                                    const std::vector<uint8_t>& trailer) {
    std::vector<uint8_t> out;
    const auto dataBytes = static_cast<uint32_t>(frames * channels * 2);
    PutChars(out, "RIFF");
    // The 36 bytes are what follows the size field before the samples: 4 for WAVE, 24 for the fmt
    // chunk and 8 for the data chunk header.
    PutLE(out, dataBytes + 36 + static_cast<uint32_t>(trailer.size()), 4);
    PutChars(out, "WAVEfmt ");
    PutLE(out, 16, 4);
    PutLE(out, 1, 2);
    PutLE(out, static_cast<uint32_t>(channels), 2);
    PutLE(out, static_cast<uint32_t>(rate), 4);
    PutLE(out, static_cast<uint32_t>(rate * channels * 2), 4);
    PutLE(out, static_cast<uint32_t>(channels * 2), 2);
    PutLE(out, 16, 2);
    PutChars(out, "data");
    PutLE(out, dataBytes, 4);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-800, 800);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double tone = std::sin(2.0 * M_PI * (220.0 * (c + 1)) * i / rate);
            // The peak is 9000 + 800 = 9800, well inside 16 bits, so the cast below never wraps.
            const int value = static_cast<int>(9000.0 * tone) + noise(random);
            PutLE(out, static_cast<uint32_t>(static_cast<int16_t>(value)), 2);
        }
    }
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

}  // namespace audiodec::test
