// Encoding speed: a minute of 16-bit stereo at 44.1 kHz, per compression level and generation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ape/encode/ApeEncoder.h"

namespace {

// Times the encoder on one synthetic PCM buffer, once per pair of level and file version. The
// buffer mixes a tone per channel with noise from a fixed seed and is built on first use, then
// shared by every run. All runs therefore encode the same bytes, which keeps their speeds and
// ratios comparable.
std::vector<uint8_t> MinuteOfStereo() {
    const size_t blocks = 60 * 44100;
    std::vector<uint8_t> pcm;
    pcm.reserve(blocks * 4);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> noise(-600, 600);
    for (size_t i = 0; i < blocks; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double tone = std::sin(2.0 * 3.14159265358979 * (220.0 + 110.0 * c) *
                                         static_cast<double>(i) / 44100);
            // The peak is 9000 + 600 = 9600, well inside 16 bits, so the cast cannot overflow.
            const auto value = static_cast<int16_t>(9000.0 * tone + noise(rng));
            pcm.push_back(static_cast<uint8_t>(value));
            // Low byte first, then high: -2 is 0xFFFE and is stored as FE FF.
            pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
        }
    }
    return pcm;
}

void EncodeMinute(benchmark::State& state) {
    static const std::vector<uint8_t> pcm = MinuteOfStereo();
    audiodec::ApeEncodeOptions options;
    options.compressionLevel = static_cast<int>(state.range(0));
    options.fileVersion = static_cast<int>(state.range(1));
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (audiodec::EncodeApe(pcm.data(), pcm.size(), 44100, 16, 2, options, &out) != 0) {
            state.SkipWithError("encoder refused");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(pcm.size()));
    // Taken from the last encode's output; a smaller ratio means tighter compression.
    state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(pcm.size());
}

// Each pair is level, then version: five levels at 3990, plus level 2000 at 3945.
BENCHMARK(EncodeMinute)
    ->ArgsProduct({{1000, 2000, 3000, 4000, 5000}, {3990}})
    ->Args({2000, 3945})
    ->Unit(benchmark::kMillisecond);

}  // namespace
