// Speed of the decoder's parts and of the three decoding paths. Run:
//   build/bench/DecodeBench --benchmark_counters_tabular=true
// AUDIODEC_SIMD=plain|sse2|avx2|avx512 forces the vector form where a benchmark does not pick one.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSignals.h"
#include "ape/decode/CAPEDecompress.h"
#include "ape/decode/CUnBitArray.h"
#include "ape/dsp/CSignLMSFilter.h"
#include "ape/encode/ApeEncoder.h"
#include "ape/format/ApeConstants.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "audiodec.h"
#include "io/ByteSource.h"
#include "io/MemoryIO.h"
#include "ogg/OggEngine.h"

namespace audiodec::bench {
namespace {

constexpr size_t SECONDS = 10;
constexpr size_t BLOCKS = SECONDS * 44100;

const std::vector<uint8_t>& Pcm() {
    static const std::vector<uint8_t> pcm = MusicLikePcm(BLOCKS);
    return pcm;
}

// Encodes the shared audio once per level and keeps the result. A std::map never moves its
// elements, so a reference handed out for one level stays valid when another is added. An empty
// entry is what marks a level as not yet encoded.
const std::vector<uint8_t>& ApeFile(int level) {
    static std::map<int, std::vector<uint8_t>> files;
    auto& file = files[level];
    if (file.empty()) {
        ApeEncodeOptions options;
        options.compressionLevel = level;
        EncodeApe(Pcm().data(), Pcm().size(), 44100, 16, 2, options, &file);
    }
    return file;
}

CpuLevel Form(int64_t index) {
    return static_cast<CpuLevel>(index);
}

// A form that the clamp changes cannot run on this processor. SkipWithError only marks the run and
// does not leave the benchmark, so the caller must return at once on false, before it builds a
// filter or decoder with that form.
bool FormAvailable(benchmark::State& state, CpuLevel form) {
    if (ClampCpuLevel(form) != form) {
        state.SkipWithError("this processor lacks the form");
        return false;
    }
    state.SetLabel(CpuLevelName(form));
    return true;
}

// The shift is not monotonic in the order: 16 gives 11, 32 gives 10 and 64 gives 11 again. An
// order not listed gets 15, which is how 1280 is served. BM_Level5000FiltersOnly writes the same
// pairs out by hand, so a change here must be made there too.
int ShiftFor(int order) {
    switch (order) {
        case 16:
            return 11;
        case 32:
            return 10;
        case 64:
            return 11;
        case 256:
            return 13;
        default:
            return 15;
    }
}

std::vector<int32_t> Residuals(size_t n) {
    std::mt19937 rng(5);
    std::normal_distribution<double> d(0.0, 700.0);
    std::vector<int32_t> r(n);
    for (auto& x : r) {
        x = static_cast<int32_t>(d(rng));
    }
    return r;
}

void BM_RestoreSample(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const CpuLevel form = Form(state.range(1));
    if (!FormAvailable(state, form)) {
        return;
    }
    const auto residuals = Residuals(4096);
    CSignLMSFilter filter(order, ShiftFor(order), 3990, form);
    filter.Reset();
    std::vector<int32_t> values(residuals.size());
    for (auto _ : state) {
        // In the decoder's chunks of 256 values.
        values = residuals;
        // RestoreRun overwrites its input, hence the fresh copy above, which is timed along with
        // the filter. The 4096 values make exactly 16 runs, so the fixed length of 256 never
        // passes the end.
        for (size_t at = 0; at < values.size(); at += 256) {
            filter.RestoreRun(values.data() + at, 256);
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(residuals.size()));
}
BENCHMARK(BM_RestoreSample)->ArgsProduct({{16, 32, 64, 256, 1280}, {0, 1, 2, 3, 4}});

// The three level-5000 filters of both channels over as many values as the whole-file benchmark
// decodes: the floor that whole-file decoding at that level is measured against.
void BM_Level5000FiltersOnly(benchmark::State& state) {
    const CpuLevel form = Form(state.range(0));
    if (!FormAvailable(state, form)) {
        return;
    }
    const auto residuals = Residuals(BLOCKS);
    for (auto _ : state) {
        int32_t sum = 0;
        for (int channel = 0; channel < 2; ++channel) {
            CSignLMSFilter f1280(1280, 15, 3990, form);
            CSignLMSFilter f256(256, 13, 3990, form);
            CSignLMSFilter f16(16, 11, 3990, form);
            f1280.Reset();
            f256.Reset();
            f16.Reset();
            std::vector<int32_t> values = residuals;
            // Only whole runs are taken: 441000 values give 1722 runs, and the last 168 values are
            // left alone.
            for (size_t at = 0; at + 256 <= values.size(); at += 256) {
                // The order matters, as each filter works in place on what the one before it
                // produced, from the shortest to the longest.
                f16.RestoreRun(values.data() + at, 256);
                f256.RestoreRun(values.data() + at, 256);
                f1280.RestoreRun(values.data() + at, 256);
                // Gives the results a use so that the work cannot be dropped. Adding only the
                // lowest bit keeps the sum at 3444 or less over both channels, far from overflow.
                sum += values[at] & 1;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    // Seconds of audio handled per second of run time: 20 iterations in 2 seconds are 200 seconds
    // of audio, hence 100.
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * SECONDS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Level5000FiltersOnly)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The range decoder alone over the residuals of every frame of a level-1000 file: one frame
// after another (1), or two frames side by side (2) as the frame decoder pairs them, their two
// chains of divisions overlapping. ns_per_residual is the figure to compare.
void BM_ResidualsOfFrames(benchmark::State& state) {
    const bool sideBySide = state.range(0) == 2;
    // Encoded once for both arguments. At 73728 blocks a frame the 441000 blocks make five full
    // frames and a short one of 72360.
    static const std::vector<uint8_t> file = [] {
        ApeEncodeOptions options;
        options.compressionLevel = 1000;
        options.blocksPerFrame = 73728;
        std::vector<uint8_t> encoded;
        EncodeApe(Pcm().data(), Pcm().size(), 44100, 16, 2, options, &encoded);
        return encoded;
    }();
    int error = 0;
    CAPEInfo info(&error, std::make_unique<MemoryIO>(file));
    const int frames = info.Facts().frameCount - 1;  // the short last one left out
    const int blocks = info.Facts().blocksPerFrame;
    MemoryIO ioA(file);
    MemoryIO ioB(file);
    auto a = CreateBitReader(&ioA, info.Facts().fileVersion);
    auto b = CreateBitReader(&ioB, info.Facts().fileVersion);
    // Brings a reader to the first residual of a frame. The steps follow the order of the stream:
    // the checksum, the special codes if there are any, then the range-coded data, so none can be
    // left out or moved.
    const auto open = [&](CUnBitArray& reader, int frame) {
        const int64_t first = info.FrameOffset(0);
        // Readers are placed on 4-byte words counted from the first frame, and the rest is skipped
        // as bits. With the first frame at 100 and this one at 207, skip is 3: the reader moves to
        // 204 and passes over 24 bits.
        const int64_t skip = (info.FrameOffset(frame) - first) % 4;
        reader.MoveTo(info.FrameOffset(frame) - skip, static_cast<uint32_t>(skip) * 8);
        // One bit of the checksum word says that special codes come next. Their value is not
        // needed here, but they must be read past for the range decoder to start in the right
        // place.
        if ((reader.ReadFrameCrc() & FRAME_SPECIAL_CODES_FOLLOW) != 0) {
            reader.ReadSpecialCodes();
        }
        reader.BeginRangeDecoding();
    };
    std::vector<int32_t> x[2];
    std::vector<int32_t> y[2];
    for (int i = 0; i < 2; ++i) {
        x[i].resize(static_cast<size_t>(blocks));
        y[i].resize(static_cast<size_t>(blocks));
    }
    for (auto _ : state) {
        // Frames go in pairs, so an odd one at the end is not decoded: of five full frames, 0 to 3
        // are used and frame 4 is left out.
        for (int f = 0; f + 1 < frames; f += 2) {
            ResidualCoderState states[4];
            const ResidualRun runA{&states[0], y[0].data(), &states[1], x[0].data(), blocks};
            const ResidualRun runB{&states[2], y[1].data(), &states[3], x[1].data(), blocks};
            open(*a, f);
            if (sideBySide) {
                open(*b, f + 1);
                bool failedA = false;
                bool failedB = false;
                CUnBitArray::DecodeResidualsOfTwo(*a, runA, &failedA, *b, runB, &failedB);
            } else {
                a->DecodeResiduals(runA);
                a->EndRangeDecoding();
                open(*a, f + 1);
                a->DecodeResiduals(runB);
            }
            benchmark::DoNotOptimize(x[0].data());
            benchmark::DoNotOptimize(x[1].data());
        }
    }
    // Must count just what the loop decodes: the integer division drops an odd frame, so five
    // frames give 4 * 73728 * 2 = 589824 residuals an iteration.
    const double residuals = static_cast<double>(frames / 2 * 2) * blocks * 2;
    // Rate and invert together give time divided by count: 589824 residuals in 5.89824 ms show as
    // 10n, that is 10 ns each.
    state.counters["ns_per_residual"] =
        benchmark::Counter(residuals * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResidualsOfFrames)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Whole-file decoding through the frame decoder, in the 4096-block requests a player makes.
void BM_DecodeFile(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const CpuLevel form = Form(state.range(1));
    if (!FormAvailable(state, form)) {
        return;
    }
    const auto& file = ApeFile(level);
    std::vector<uint8_t> buffer(4096 * 4);
    for (auto _ : state) {
        int error = 0;
        auto info = std::make_unique<CAPEInfo>(&error, std::make_unique<MemoryIO>(file));
        // The two -1 stand where BM_DecodeLongFileThreads gives its first and last block; with
        // them the whole file is decoded, which the count below confirms.
        CAPEDecompress decoder(&error, std::move(info), -1, -1, form);
        int got = 0;
        int64_t blocks = 0;
        do {
            decoder.ReadBlocks(buffer.data(), 4096, &got);
            blocks += got;
        } while (got > 0);
        // The loop ends on an empty read whether the file is finished or decoding stopped early,
        // so only the block count tells the two apart.
        if (blocks != static_cast<int64_t>(BLOCKS)) {
            state.SkipWithError("decoded the wrong number of blocks");
            return;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * SECONDS, benchmark::Counter::kIsRate);
    state.counters["ratio_pct"] =
        100.0 * static_cast<double>(file.size()) / static_cast<double>(Pcm().size());
}
BENCHMARK(BM_DecodeFile)
    ->ArgsProduct({{1000, 2000, 3000, 4000, 5000}, {0, 1, 2, 4}})
    ->Unit(benchmark::kMillisecond);

// Each level in the large requests a bulk read makes (the processor's best form).
void BM_DecodeFileBulk(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const auto& file = ApeFile(level);
    constexpr int REQUEST = 1 << 16;
    std::vector<uint8_t> buffer(static_cast<size_t>(REQUEST) * 4);
    for (auto _ : state) {
        int error = 0;
        auto info = std::make_unique<CAPEInfo>(&error, std::make_unique<MemoryIO>(file));
        CAPEDecompress decoder(&error, std::move(info));
        int got = 0;
        int64_t blocks = 0;
        do {
            decoder.ReadBlocks(buffer.data(), REQUEST, &got);
            blocks += got;
        } while (got > 0);
        if (blocks != static_cast<int64_t>(BLOCKS)) {
            state.SkipWithError("decoded the wrong number of blocks");
            return;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * SECONDS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeFileBulk)->DenseRange(1000, 5000, 1000)->Unit(benchmark::kMillisecond);

// A three-minute level-2000 file split over threads, each decoding its own contiguous range of
// whole frames with a decoder of its own (wall time).
void BM_DecodeLongFileThreads(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    constexpr size_t LONG_SECONDS = 180;
    static const std::vector<uint8_t> file = [] {
        const auto pcm = MusicLikePcm(LONG_SECONDS * 44100, 2);
        ApeEncodeOptions options;
        options.compressionLevel = 2000;
        std::vector<uint8_t> out;
        EncodeApe(pcm.data(), pcm.size(), 44100, 16, 2, options, &out);
        return out;
    }();
    int64_t total = 0;
    int64_t perFrame = 0;
    {
        int error = 0;
        CAPEInfo info(&error, std::make_unique<MemoryIO>(file));
        total = info.Facts().blockCount;
        perFrame = info.Facts().blocksPerFrame;
    }
    // Rounded up so that a short last frame counts: 1000 blocks at 300 a frame make 4 frames.
    const int64_t frames = (total + perFrame - 1) / perFrame;
    for (auto _ : state) {
        std::vector<std::thread> pool;
        std::vector<int64_t> got(static_cast<size_t>(threads), 0);
        for (int t = 0; t < threads; ++t) {
            // The product is divided before it is scaled to blocks, so each range starts on a
            // frame boundary and one thread's finish is the next one's start. Ten frames over four
            // threads start at 0, 2, 5 and 7, giving 2, 3, 2 and 3 frames.
            const auto start = static_cast<int>(frames * t / threads * perFrame);
            const auto finish =
                static_cast<int>(std::min(frames * (t + 1) / threads * perFrame, total));
            // The loop's values are captured by copy because they change or go out of scope while
            // the thread runs. Each thread adds to its own element of got, which needs no lock;
            // the sum is taken only after the joins.
            pool.emplace_back([&, t, start, finish] {
                int error = 0;
                auto info = std::make_unique<CAPEInfo>(&error, std::make_unique<MemoryIO>(file));
                CAPEDecompress decoder(&error, std::move(info), start, finish);
                std::vector<uint8_t> buffer(size_t{1} << 18);
                int n = 0;
                do {
                    decoder.ReadBlocks(buffer.data(), 1 << 16, &n);
                    got[static_cast<size_t>(t)] += n;
                } while (n > 0);
            });
        }
        for (auto& thread : pool) {
            thread.join();
        }
        int64_t sum = 0;
        for (int64_t g : got) {
            sum += g;
        }
        if (sum != total) {
            state.SkipWithError("decoded the wrong number of blocks");
            return;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * LONG_SECONDS, benchmark::Counter::kIsRate);
}
// The pool threads do the work, and by default the library counts only the processor time of the
// benchmark's own thread, so the rate has to rest on wall time.
BENCHMARK(BM_DecodeLongFileThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

std::string FileOnDisk(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = TempPath(name);
    WriteFile(path, bytes);
    return path;
}

// The host's classic way: one block per ApeDecoderDecodeBlock call, from a file on disk, at each
// level.
void BM_DecodeFileExports(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const std::string path =
        FileOnDisk("exports-" + std::to_string(level) + ".ape", ApeFile(level));
    // Widens byte by byte, which gives correct UTF-16 as long as the path is plain ASCII.
    const std::u16string wide(path.begin(), path.end());
    for (auto _ : state) {
        ApeDecoder* d = ApeDecoderNew();
        if (const char* form = std::getenv("AUDIODEC_SIMD")) {
            ApeDecoderForceSimd(d, form);
        }
        ApeDecoderSetup(d, wide.c_str());
        int64_t bytes = 0;
        for (int n; (n = ApeDecoderDecodeBlock(d)) != 0;) {
            bytes += n;
        }
        ApeDecoderDelete(d);
        benchmark::DoNotOptimize(bytes);
    }
    std::remove(path.c_str());
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * SECONDS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeFileExports)->DenseRange(1000, 5000, 1000)->Unit(benchmark::kMillisecond);

// Encodes the benchmark audio with a Debian tool; empty when the tool is missing.
std::string ExternalFile(const char* extension, const std::string& command) {
    const std::string wav = FileOnDisk("input.wav", WavFile(Pcm(), 44100, 2));
    const std::string out = TempPath(std::string("external.") + extension);
    // The command gets the input and then the output path, so only tools with that argument order
    // fit. The quotes keep a temporary directory with spaces in one piece.
    const std::string line = command + " '" + wav + "' '" + out + "' >/dev/null 2>&1";
    const bool ok = std::system(line.c_str()) == 0;
    std::remove(wav.c_str());
    return ok ? out : std::string();
}

// Separate from ExternalFile because oggenc is given its output through -o ahead of the input. It
// runs at most once; a failure is kept as an empty string, on which the three Ogg benchmarks skip.
const std::string& OggPath() {
    static const std::string path = [] {
        const std::string wav = FileOnDisk("ogg-input.wav", WavFile(Pcm(), 44100, 2));
        const std::string out = TempPath("external.ogg");
        const std::string line = "oggenc -Q -q 4 -o '" + out + "' '" + wav + "' >/dev/null 2>&1";
        const bool ok = std::system(line.c_str()) == 0;
        std::remove(wav.c_str());
        return ok ? out : std::string();
    }();
    return path;
}

const std::string& Mp3Path() {
    static const std::string path = ExternalFile("mp3", "lame --quiet -b 192");
    return path;
}

// Together with BM_OggDirect, which decodes the same file by libvorbisfile alone, this shows what
// the exported handle adds. The OggPath() check also gets the encoding done before timing starts.
void BM_OggExports(benchmark::State& state) {
    if (OggPath().empty()) {
        state.SkipWithError("oggenc is not installed");
        return;
    }
    for (auto _ : state) {
        OggDecoder* d = OggDecoderNew();
        OggDecoderSetup(d, OggPath().c_str());
        int64_t bytes = 0;
        for (int n; (n = OggDecoderDecodeBlock(d)) > 0;) {
            bytes += n;
        }
        OggDecoderDelete(d);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_OggExports)->Unit(benchmark::kMillisecond);

void BM_OggDirect(benchmark::State& state) {
    if (OggPath().empty()) {
        state.SkipWithError("oggenc is not installed");
        return;
    }
    std::vector<char> buffer(16384);
    for (auto _ : state) {
        OggVorbis_File vf;
        if (ov_fopen(OggPath().c_str(), &vf) != 0) {
            state.SkipWithError("libvorbisfile refused the file");
            return;
        }
        int section = 0;
        int64_t bytes = 0;
        // The arguments 0, 2 and 1 ask for little-endian, 16-bit, signed samples. One call may
        // return less than the buffer holds; zero is the end and a negative value an error, and
        // both stop the loop.
        for (long n; (n = ov_read(&vf, buffer.data(), 16384, 0, 2, 1, &section)) > 0;) {
            bytes += n;
        }
        ov_clear(&vf);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_OggDirect)->Unit(benchmark::kMillisecond);

// The handle's engine: the pages watched beside libvorbisfile, the frames queued and handed out.
void BM_OggEngine(benchmark::State& state) {
    if (OggPath().empty()) {
        state.SkipWithError("oggenc is not installed");
        return;
    }
    std::vector<uint8_t> pcm(4096 * 4);
    for (auto _ : state) {
        audiodec::ErrorCode error = audiodec::ERR_SUCCESS;
        const std::unique_ptr<audiodec::Engine> engine =
            audiodec::OpenOggEngine(audiodec::OpenFileSource(OggPath().c_str(), &error),
                                    audiodec::EngineOptions{}, nullptr);
        int64_t frames = 0;
        // Read counts in frames here, not bytes; 4096 of them at 4 bytes fill the buffer. An
        // engine that did not open leaves the count at zero.
        for (int64_t n; engine && (n = engine->Read(pcm.data(), 4096)) > 0;) {
            frames += n;
        }
        benchmark::DoNotOptimize(frames);
    }
}
BENCHMARK(BM_OggEngine)->Unit(benchmark::kMillisecond);

void BM_Mp3Exports(benchmark::State& state) {
    if (Mp3Path().empty()) {
        state.SkipWithError("lame is not installed");
        return;
    }
    for (auto _ : state) {
        MP3Decoder* d = MP3DecoderNew();
        MP3DecoderSetup(d, Mp3Path().c_str());
        int64_t bytes = 0;
        for (int n; (n = MP3DecoderDecodeBlock(d)) > 0;) {
            bytes += n;
        }
        MP3DecoderDelete(d);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Mp3Exports)->Unit(benchmark::kMillisecond);

void BM_Mp3Direct(benchmark::State& state) {
    if (Mp3Path().empty()) {
        state.SkipWithError("lame is not installed");
        return;
    }
    std::vector<unsigned char> out(1 << 16);
    for (auto _ : state) {
        int error = 0;
        mpg123_handle* h = mpg123_new(nullptr, &error);
        mpg123_param(h, MPG123_FLAGS, MPG123_QUIET, 0.0);
        // Clearing the accepted formats first leaves the one set next as the only output the
        // library may choose.
        mpg123_format_none(h);
        mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
        mpg123_open(h, Mp3Path().c_str());
        int64_t bytes = 0;
        size_t done = 0;
        for (;;) {
            const int r = mpg123_read(h, out.data(), out.size(), &done);
            // Added before the status is looked at, since the read that reports the end can still
            // deliver bytes.
            bytes += static_cast<int64_t>(done);
            // MPG123_NEW_FORMAT announces the stream's format and is no end, so reading goes on;
            // everything else, MPG123_DONE included, leaves the loop.
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
                break;
            }
        }
        mpg123_close(h);
        mpg123_delete(h);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Mp3Direct)->Unit(benchmark::kMillisecond);

// A 10 MB file without the magic: the search gives up after its 1 MB window.
void BM_RejectNonApe(benchmark::State& state) {
    std::vector<uint8_t> junk(10 << 20);
    std::mt19937 rng(1);
    for (auto& b : junk) {
        b = static_cast<uint8_t>(rng() % 0x4C);  // never 'M'
    }
    const std::string path = FileOnDisk("junk.bin", junk);
    const std::u16string wide(path.begin(), path.end());
    for (auto _ : state) {
        ApeDecoder* d = ApeDecoderNew();
        const bool ok = ApeDecoderSetup(d, wide.c_str());
        ApeDecoderDelete(d);
        // A success would mean the time measured was not that of a rejection, so the run is
        // stopped.
        if (ok) {
            state.SkipWithError("a junk file was accepted");
            return;
        }
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_RejectNonApe)->Unit(benchmark::kMicrosecond);

// Opening an hour-long file: header, seek table, tag; no decoding.
void BM_OpenLongApe(benchmark::State& state) {
    static const std::vector<uint8_t> file = [] {
        // One hour of mono at 8000 Hz is 28800000 blocks, 57600000 bytes; frames of 8192 blocks
        // then make 3516 of them, and so a long seek table.
        const size_t blocks = 3600 * 8000;
        std::vector<uint8_t> pcm(blocks * 2);
        // Only the low byte is set, so the clicks stay between 0 and 255: block 97 holds 97 and
        // block 291 holds 35.
        for (size_t i = 0; i < blocks; i += 97) {
            pcm[i * 2] = static_cast<uint8_t>(i);  // sparse clicks: quick to encode, not silent
        }
        ApeEncodeOptions options;
        options.compressionLevel = 1000;
        options.blocksPerFrame = 8192;
        options.tagFields = {{"Title", "An hour"}};
        std::vector<uint8_t> out;
        EncodeApe(pcm.data(), pcm.size(), 8000, 16, 1, options, &out);
        return out;
    }();
    const std::string path = FileOnDisk("long.ape", file);
    const std::u16string wide(path.begin(), path.end());
    for (auto _ : state) {
        ApeDecoder* d = ApeDecoderNew();
        const bool ok = ApeDecoderSetup(d, wide.c_str());
        ApeDecoderDelete(d);
        if (!ok) {
            state.SkipWithError("the long file did not open");
            return;
        }
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_OpenLongApe)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace audiodec::bench
