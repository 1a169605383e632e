// What a crash-safe tag save costs against the size of the file: a 1 MB tag (a picture) saved
// over a 10 MB file and over a 4 GiB one (sparse, so it needs no disk). The cost should be that of
// the tag alone, the same for both: the file is never copied.
// And what the first save of a file before 3.98 adds to a host's open-edit-save: decoding the last
// frame (a whole one of 294,912 blocks, 6.7 s) to find where the audio ends, at every level,
// against the same file made as version 3.99, whose header says.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchSignals.h"
#include "ape/decode/LastFrameAudioEnd.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/encode/ApeEncoder.h"
#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"
#include "io/CWinFileIO.h"
#include "io/MemoryIO.h"

namespace {

std::vector<uint8_t> Picture(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> picture(bytes);
    uint32_t x = seed;
    for (uint8_t& b : picture) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return picture;
}

void TagSave(benchmark::State& state) {
    const int64_t fileBytes = state.range(0);
    const std::string path = audiodec::bench::TempPath("tag-save-bench.ape");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, fileBytes) != 0) {
        state.SkipWithError("cannot make the file");
        return;
    }
    ::close(fd);
    audiodec::CWinFileIO io;
    const std::u16string name(path.begin(), path.end());
    if (io.Open(name.c_str()) != 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    CAPETagStore store(&io, true);
    const std::vector<uint8_t> pictures[2] = {Picture(1 << 20, 1), Picture((1 << 20) + 100, 2)};
    int turn = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& picture = pictures[turn++ % 2];
        store.SetHostBinary(u"Cover Art (Front)", picture.data(),
                            static_cast<int32_t>(picture.size()));
        if (store.SaveToFile() != 0) {
            state.SkipWithError("the save failed");
            break;
        }
    }
    state.counters["file_MB"] = static_cast<double>(fileBytes) / (1 << 20);
    io.Close();
    std::remove(path.c_str());
}

// Two whole frames of music-like audio at a level, as version `version`.
std::vector<uint8_t> TwoFrames(int version, int level) {
    audiodec::ApeEncodeOptions options;
    options.fileVersion = version;
    options.compressionLevel = level;
    options.blocksPerFrame = version >= 3980 ? 294912 : 0;
    const std::vector<uint8_t> pcm = audiodec::bench::MusicLikePcm(2 * 294912, 7);
    std::vector<uint8_t> file;
    if (audiodec::EncodeApe(pcm.data(), pcm.size(), 44100, 16, 2, options, &file) != 0) {
        file.clear();
    }
    return file;
}

// Open, set a field, save, close: what a tagger does with each file.
void OpenEditSave(benchmark::State& state) {
    const int version = static_cast<int>(state.range(0));
    const int level = static_cast<int>(state.range(1));
    const std::string path = audiodec::bench::TempPath("legacy-save-bench.ape");
    const std::vector<uint8_t> file = TwoFrames(version, level);
    if (file.empty() || !audiodec::bench::WriteFile(path, file)) {
        state.SkipWithError("cannot make the file");
        return;
    }
    int turn = 0;
    for (auto _ : state) {
        ApeDecoder* decoder = ApeDecoderNew();
        if (!ApeDecoderSetupUtf8(decoder, path.c_str()) ||
            ApeDecoderTagSetField(ApeDecoderGetTag(decoder), u"Title",
                                  turn++ % 2 == 0 ? "one" : "other") != 0 ||
            ApeDecoderTagSave(ApeDecoderGetTag(decoder)) != 0) {
            state.SkipWithError("the save failed");
            ApeDecoderDelete(decoder);
            break;
        }
        ApeDecoderDelete(decoder);
    }
    std::remove(path.c_str());
}

// The decode of the last frame alone, from memory.
void FindLastFrameEnd(benchmark::State& state) {
    const std::vector<uint8_t> file =
        TwoFrames(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    audiodec::MemoryIO io(file, true);
    audiodec::LastFrameAudioEnd finder(&io, audiodec::DetectCpuLevel());
    for (auto _ : state) {
        int64_t end = 0;
        if (finder.Find(&end) != audiodec::ERR_SUCCESS ||
            end != static_cast<int64_t>(file.size())) {
            state.SkipWithError("no end found");
            break;
        }
        benchmark::DoNotOptimize(end);
    }
}

void EveryLevel(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> versions) {
    for (const int64_t version : versions) {
        for (const int64_t level : {1000, 2000, 3000, 4000, 5000}) {
            b->Args({version, level});
        }
    }
}

BENCHMARK(OpenEditSave)
    ->Apply([](benchmark::internal::Benchmark* b) {
        EveryLevel(b, {3970, 3990});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FindLastFrameEnd)
    ->Apply([](benchmark::internal::Benchmark* b) { EveryLevel(b, {3970}); })
    ->Unit(benchmark::kMillisecond);

BENCHMARK(TagSave)
    ->Arg(int64_t{10} << 20)
    ->Arg(int64_t{4} << 30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
