// The helper of bench/compare-peers.py: writes the benchmark audio as a WAV file and times the
// library's decoding of an APE file, alone or split over threads, so the script can set both
// beside the peer codecs' own tools.
//   ApePeerBench wav SECONDS OUT.wav
//   ApePeerBench decode FILE [--threads N] [--repeat R] [--out RAW]
// decode prints the median and the shortest wall time in seconds over R runs (on a shared machine
// the shortest is the steadier figure). With N threads each thread opens
// the file itself and decodes one contiguous range of whole frames. AUDIODEC_SIMD forces the
// vector form.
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
#include "ape/decode/CAPEDecompress.h"
#include "ape/info/CAPEInfo.h"

namespace audiodec::bench {
namespace {

// Large requests, as a bulk read makes them.
constexpr int REQUEST_BLOCKS = 1 << 16;

CpuLevel FormFromEnvironment() {
    CpuLevel level = DetectCpuLevel();
    if (const char* form = std::getenv("AUDIODEC_SIMD")) {
        if (ParseCpuLevel(form, &level)) {
            level = ClampCpuLevel(level);
        }
    }
    return level;
}

std::unique_ptr<CAPEDecompress> Open(const std::u16string& path, int start, int finish,
                                     CpuLevel level) {
    int error = 0;
    auto info = std::make_unique<CAPEInfo>(&error, path.c_str());
    if (error != 0) {
        return nullptr;
    }
    auto decoder = std::make_unique<CAPEDecompress>(&error, std::move(info), start, finish, level);
    return error == 0 ? std::move(decoder) : nullptr;
}

// Decodes [start, finish) and returns the blocks delivered; `sink` (may be null) gets the PCM.
int64_t DecodeRange(const std::u16string& path, int start, int finish, CpuLevel level,
                    std::vector<uint8_t>* sink) {
    auto decoder = Open(path, start, finish, level);
    if (!decoder) {
        return -1;
    }
    const int align = decoder->Format().blockAlign;
    std::vector<uint8_t> buffer(static_cast<size_t>(REQUEST_BLOCKS) * align);
    int64_t blocks = 0;
    int got = 0;
    do {
        if (decoder->ReadBlocks(buffer.data(), REQUEST_BLOCKS, &got) != 0) {
            return -1;
        }
        if (sink != nullptr) {
            sink->insert(sink->end(), buffer.begin(), buffer.begin() + got * align);
        }
        blocks += got;
    } while (got > 0);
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
    const std::string name = argv[2];
    const std::u16string path(name.begin(), name.end());
    int threads = 1;
    int repeat = 5;
    const char* out = nullptr;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0) {
            threads = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--repeat") == 0) {
            repeat = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--out") == 0) {
            out = argv[i + 1];
        } else {
            return 2;
        }
    }
    const CpuLevel level = FormFromEnvironment();
    int64_t total = 0;
    int64_t perFrame = 0;
    {
        auto probe = Open(path, -1, -1, level);
        if (!probe) {
            std::fprintf(stderr, "cannot open %s\n", name.c_str());
            return 1;
        }
        total = probe->Info()->Facts().blockCount;
        perFrame = probe->Info()->Facts().blocksPerFrame;
    }
    const int64_t frames = (total + perFrame - 1) / perFrame;
    threads = static_cast<int>(std::min<int64_t>(threads, std::max<int64_t>(frames, 1)));
    std::vector<double> times;
    std::vector<uint8_t> pcm;
    for (int r = 0; r < repeat; ++r) {
        std::vector<int64_t> got(static_cast<size_t>(threads), 0);
        const auto begin = std::chrono::steady_clock::now();
        if (threads == 1) {
            got[0] = DecodeRange(path, -1, -1, level, r == 0 && out != nullptr ? &pcm : nullptr);
        } else {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t) {
                const int64_t firstFrame = frames * t / threads;
                const int64_t endFrame = frames * (t + 1) / threads;
                const auto start = static_cast<int>(firstFrame * perFrame);
                const auto finish = static_cast<int>(std::min(endFrame * perFrame, total));
                pool.emplace_back([&, t, start, finish] {
                    got[static_cast<size_t>(t)] = DecodeRange(path, start, finish, level, nullptr);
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
                std::fprintf(stderr, "decoding %s failed\n", name.c_str());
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

}  // namespace
}  // namespace audiodec::bench

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "wav") == 0) {
        return audiodec::bench::RunWav(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "decode") == 0) {
        return audiodec::bench::RunDecode(argc, argv);
    }
    std::fprintf(stderr,
                 "usage: ApePeerBench wav SECONDS OUT.wav\n"
                 "       ApePeerBench decode FILE [--threads N] [--repeat R] [--out RAW]\n");
    return 2;
}
