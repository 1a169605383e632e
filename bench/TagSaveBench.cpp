// What a crash-safe tag save costs against the size of the file: a 1 MB tag (a picture) saved
// over a 10 MB file and over a 4 GiB one (sparse, so it needs no disk). The cost should be that of
// the tag alone, the same for both: the file is never copied.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchSignals.h"
#include "ape/tag/CAPETagStore.h"
#include "io/CWinFileIO.h"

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

BENCHMARK(TagSave)
    ->Arg(int64_t{10} << 20)
    ->Arg(int64_t{4} << 30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
