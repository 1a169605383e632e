// The APE family's bulk Read against the classic one-block DecodeBlock loop, on the same file on
// disk at each compression level, through the exports as a host calls them. Run:
//   build/bench/ReadBench --benchmark_counters_tabular=true
// read_share is the time of Read as a share of the loop's, both measured in the same iteration.
// AUDIODEC_SIMD=plain|sse2|avx2 forces the vector form of the filters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "BenchSignals.h"
#include "ape/encode/ApeEncoder.h"
#include "audiodec.h"

namespace audiodec::bench {
namespace {

constexpr size_t SECONDS = 10;
constexpr int FRAMES_PER_READ = 4096;

// The files made, removed when the program ends.
struct Files {
    std::map<int, std::string> paths;
    ~Files() {
        for (const auto& [level, path] : paths) {
            std::remove(path.c_str());
        }
    }
};

// The benchmark audio at a level, as a file on disk (made once per level).
const std::string& FileAt(int level) {
    static Files files;
    std::string& path = files.paths[level];
    if (path.empty()) {
        const std::vector<uint8_t> pcm = MusicLikePcm(SECONDS * 44100);
        std::vector<uint8_t> file;
        ApeEncodeOptions options;
        options.compressionLevel = level;
        EncodeApe(pcm.data(), pcm.size(), 44100, 16, 2, options, &file);
        path = TempPath("read-" + std::to_string(level) + ".ape");
        WriteFile(path, file);
    }
    return path;
}

ApeDecoder* Open(const std::string& path) {
    ApeDecoder* d = ApeDecoderNew();
    if (const char* form = std::getenv("AUDIODEC_SIMD")) {
        ApeDecoderForceSimd(d, form);
    }
    ApeDecoderSetupUtf8(d, path.c_str());
    return d;
}

int64_t BlockLoop(const std::string& path) {
    ApeDecoder* d = Open(path);
    int64_t bytes = 0;
    for (int n; (n = ApeDecoderDecodeBlock(d)) != 0;) {
        bytes += n;
    }
    ApeDecoderDelete(d);
    return bytes;
}

int64_t BulkRead(const std::string& path, std::vector<uint8_t>* buffer) {
    ApeDecoder* d = Open(path);
    int64_t frames = 0;
    for (int n; (n = ApeDecoderRead(d, buffer->data(), FRAMES_PER_READ)) > 0;) {
        frames += n;
    }
    ApeDecoderDelete(d);
    return frames;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Both paths in every iteration, alternating which goes first; the iteration's time is the
// bulk path's.
void BM_ReadAgainstBlockLoop(benchmark::State& state) {
    const std::string& path = FileAt(static_cast<int>(state.range(0)));
    std::vector<uint8_t> buffer(static_cast<size_t>(FRAMES_PER_READ) * 4);
    double loopTime = 0;
    double readTime = 0;
    bool readFirst = false;
    for (auto _ : state) {
        const auto timeLoop = [&] {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(BlockLoop(path));
            return Seconds(std::chrono::steady_clock::now() - start);
        };
        const auto timeRead = [&] {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(BulkRead(path, &buffer));
            return Seconds(std::chrono::steady_clock::now() - start);
        };
        double loop = 0;
        double read = 0;
        if (readFirst) {
            read = timeRead();
            loop = timeLoop();
        } else {
            loop = timeLoop();
            read = timeRead();
        }
        readFirst = !readFirst;
        loopTime += loop;
        readTime += read;
        state.SetIterationTime(read);
    }
    state.counters["loop_ms"] = 1000 * loopTime / static_cast<double>(state.iterations());
    state.counters["read_ms"] = 1000 * readTime / static_cast<double>(state.iterations());
    state.counters["read_share"] = readTime / loopTime;
    state.counters["read_x_realtime"] =
        static_cast<double>(state.iterations()) * SECONDS / readTime;
}
BENCHMARK(BM_ReadAgainstBlockLoop)
    ->ArgName("level")
    ->DenseRange(1000, 5000, 1000)
    ->UseManualTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace audiodec::bench
