// The helper of bench/compare-peers.py: writes the benchmark audio as a WAV file and times the
// library's decoding of an APE file through the exports, as a host calls them, alone or split
// over threads, so the script can set both beside the peer codecs' own tools.
//   ApePeerBench wav SECONDS OUT.wav
//   ApePeerBench decode FILE [--threads N] [--repeat R] [--api read|block] [--out RAW]
//                           [--library-threads N]
//   ApePeerBench memory FILE --library-threads N
// decode prints the median and the shortest wall time in seconds over R runs (on a shared machine
// the shortest is the steadier figure). --api read (the default) takes ApeDecoderRead in large
// requests; block the classic ApeDecoderDecodeBlock loop. With N threads each thread opens the
// file with a handle of its own, seeks to the first block of one contiguous range of whole
// frames and reads just that range (the ranges hold equal numbers of frames). With
// --library-threads N one handle decodes the whole file on N threads of its own
// (ApeDecoderSetThreads). memory prints the heap such a handle holds once its threads run
// (nothing more is allocated while it decodes), its peak while it reads the file, and the PCM
// bytes of one frame.
// AUDIODEC_SIMD forces the vector form.
#include <malloc.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSignals.h"
#include "audiodec.h"

namespace audiodec::bench {
namespace {

// Large requests, as a host reading in bulk makes them.
constexpr int REQUEST_FRAMES = 1 << 16;

struct HandleDeleter {
    void operator()(ApeDecoder* d) const { ApeDecoderDelete(d); }
};
using Handle = std::unique_ptr<ApeDecoder, HandleDeleter>;

Handle Open(const char* path, int libraryThreads = 0) {
    Handle d(ApeDecoderNew());
    if (!d || ApeDecoderSetThreads(d.get(), libraryThreads) != 0) {
        return nullptr;
    }
    // The library reads no environment; a forced form is passed on, as the tool does.
    if (const char* form = std::getenv("AUDIODEC_SIMD")) {
        ApeDecoderForceSimd(d.get(), form);
    }
    if (!ApeDecoderSetupUtf8(d.get(), path)) {
        return nullptr;
    }
    return d;
}

// Decodes blocks [start, start + count) with a handle of its own and returns the blocks
// delivered (-1 on failure); `sink` (may be null) gets the PCM.
int64_t DecodeRange(const char* path, int64_t start, int64_t count, bool block,
                    std::vector<uint8_t>* sink, int libraryThreads = 0) {
    const Handle d = Open(path, libraryThreads);
    if (!d || (start > 0 && ApeDecoderSeekFrame(d.get(), start) != 0)) {
        return -1;
    }
    const int align = ApeDecoderGetInfo(d.get(), AUDIODEC_INFO_BLOCK_ALIGN);
    int64_t blocks = 0;
    if (block) {
        const uint8_t* buffer = ApeDecoderGetBuffer(d.get());
        while (blocks < count) {
            const int n = ApeDecoderDecodeBlock(d.get());
            if (n <= 0) {
                return n == 0 ? blocks : -1;
            }
            if (sink != nullptr) {
                sink->insert(sink->end(), buffer, buffer + n);
            }
            ++blocks;
        }
        return blocks;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(REQUEST_FRAMES) * static_cast<size_t>(align));
    while (blocks < count) {
        const int want = static_cast<int>(std::min<int64_t>(REQUEST_FRAMES, count - blocks));
        const int n = ApeDecoderRead(d.get(), buffer.data(), want);
        if (n < 0 || ApeDecoderGetDamagedFrameCount(d.get()) != 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        if (sink != nullptr) {
            sink->insert(sink->end(), buffer.begin(), buffer.begin() + int64_t{n} * align);
        }
        blocks += n;
    }
    return blocks;
}

int RunWav(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    const size_t seconds = std::strtoul(argv[2], nullptr, 10);
    const auto pcm = MusicLikePcm(seconds * 44100);
    return WriteFile(argv[3], WavFile(pcm, 44100, 2)) ? 0 : 1;
}

int RunDecode(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const char* path = argv[2];
    int threads = 1;
    int libraryThreads = 0;
    int repeat = 5;
    bool block = false;
    const char* out = nullptr;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0) {
            threads = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--library-threads") == 0) {
            libraryThreads = std::max(0, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--repeat") == 0) {
            repeat = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--api") == 0 && std::strcmp(argv[i + 1], "read") == 0) {
            block = false;
        } else if (std::strcmp(argv[i], "--api") == 0 && std::strcmp(argv[i + 1], "block") == 0) {
            block = true;
        } else if (std::strcmp(argv[i], "--out") == 0) {
            out = argv[i + 1];
        } else {
            return 2;
        }
    }
    int64_t total = 0;
    int64_t perFrame = 0;
    {
        const Handle probe = Open(path);
        if (!probe) {
            std::fprintf(stderr, "cannot open %s\n", path);
            return 1;
        }
        total = ApeDecoderGetTotalFrames(probe.get());
        perFrame = ApeDecoderGetInfo(probe.get(), AUDIODEC_INFO_BLOCKS_PER_FRAME);
    }
    const int64_t frames = perFrame > 0 ? (total + perFrame - 1) / perFrame : 0;
    threads = static_cast<int>(std::min<int64_t>(threads, std::max<int64_t>(frames, 1)));
    std::vector<double> times;
    std::vector<uint8_t> pcm;
    for (int r = 0; r < repeat; ++r) {
        std::vector<int64_t> got(static_cast<size_t>(threads), 0);
        const auto begin = std::chrono::steady_clock::now();
        if (threads == 1) {
            got[0] = DecodeRange(path, 0, total, block, r == 0 && out != nullptr ? &pcm : nullptr,
                                 libraryThreads);
        } else {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t) {
                const int64_t start = std::min(frames * t / threads * perFrame, total);
                const int64_t finish = std::min(frames * (t + 1) / threads * perFrame, total);
                pool.emplace_back([&, t, start, finish] {
                    got[static_cast<size_t>(t)] =
                        DecodeRange(path, start, finish - start, block, nullptr);
                });
            }
            for (auto& thread : pool) {
                thread.join();
            }
        }
        const auto end = std::chrono::steady_clock::now();
        int64_t sum = 0;
        for (int64_t g : got) {
            if (g < 0) {
                std::fprintf(stderr, "decoding %s failed\n", path);
                return 1;
            }
            sum += g;
        }
        if (sum != total) {
            std::fprintf(stderr, "decoded %lld of %lld blocks\n", static_cast<long long>(sum),
                         static_cast<long long>(total));
            return 1;
        }
        times.push_back(std::chrono::duration<double>(end - begin).count());
    }
    if (out != nullptr && !WriteFile(out, pcm)) {
        return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("%.6f %.6f\n", times[times.size() / 2], times.front());
    return 0;
}

// The heap in use now (small blocks and mapped large ones).
int64_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

int RunMemory(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[3], "--library-threads") != 0) {
        return 2;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(REQUEST_FRAMES) * 8);
    const int64_t before = HeapInUse();
    const Handle d = Open(argv[2], std::max(0, std::atoi(argv[4])));
    if (!d || ApeDecoderRead(d.get(), buffer.data(), REQUEST_FRAMES) <= 0) {
        std::fprintf(stderr, "cannot decode %s\n", argv[2]);
        return 1;
    }
    const int64_t started = HeapInUse() - before;
    int64_t peak = started;
    while (ApeDecoderRead(d.get(), buffer.data(), REQUEST_FRAMES) > 0) {
        peak = std::max(peak, HeapInUse() - before);
    }
    const int64_t frameBytes = int64_t{ApeDecoderGetInfo(d.get(), AUDIODEC_INFO_BLOCKS_PER_FRAME)} *
                               ApeDecoderGetInfo(d.get(), AUDIODEC_INFO_BLOCK_ALIGN);
    std::printf("%lld %lld %lld\n", static_cast<long long>(started), static_cast<long long>(peak),
                static_cast<long long>(frameBytes));
    return 0;
}

}  // namespace
}  // namespace audiodec::bench

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "wav") == 0) {
        return audiodec::bench::RunWav(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "memory") == 0) {
        return audiodec::bench::RunMemory(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "decode") == 0) {
        return audiodec::bench::RunDecode(argc, argv);
    }
    std::fprintf(stderr,
                 "usage: ApePeerBench wav SECONDS OUT.wav\n"
                 "       ApePeerBench decode FILE [--threads N] [--repeat R] [--api read|block] "
                 "[--out RAW] [--library-threads N]\n"
                 "       ApePeerBench memory FILE --library-threads N\n");
    return 2;
}
