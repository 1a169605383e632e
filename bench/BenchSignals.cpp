/*
 * Makes the inputs the benchmarks decode: synthetic PCM, a WAV wrapping of it, and files on disk
 * under temporary names. The PCM goes from the generator straight to an encoder, or through the
 * WAV wrapper and the file writer to an external tool. Nothing is shared between calls, and a
 * given seed repeats its audio.
 */
#include "BenchSignals.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "audiodec.h"

namespace audiodec::bench {

std::vector<uint8_t> MusicLikePcm(size_t blocks, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 600.0);
    std::vector<uint8_t> pcm;
    pcm.reserve(blocks * 4);
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < blocks; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        const double sweep = 220.0 + 180.0 * std::sin(2 * pi * 0.1 * t);
        const double left = 9000.0 * std::sin(2 * pi * sweep * t) +
                            4000.0 * std::sin(2 * pi * 3.01 * sweep * t) + noise(rng);
        const double right = 8000.0 * std::sin(2 * pi * sweep * 1.5 * t + 0.3) + noise(rng);
        for (double v : {left, right}) {
            // Clamped before narrowing, because the noise has no bound and a value past the 16-bit
            // range would wrap: 40000 becomes 32767, not -25536.
            const auto s =
                static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
            pcm.push_back(static_cast<uint8_t>(s));
            pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
    }
    return pcm;
}

std::vector<uint8_t> WavFile(const std::vector<uint8_t>& pcm, int sampleRate, int channels) {
    WAVEFORMATEX format{};
    FillWaveFormatEx(&format, sampleRate, 16, channels);
    WaveFileHeader header{};
    FillWaveHeader(&header, static_cast<int>(pcm.size()), &format, 0);
    std::vector<uint8_t> file(sizeof header + pcm.size());
    std::memcpy(file.data(), &header, sizeof header);
    std::memcpy(file.data() + sizeof header, pcm.data(), pcm.size());
    return file;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the expression so that it runs even after a short write; it also
    // flushes, so a full disk may show only here.
    return std::fclose(f) == 0 && ok;
}

std::string TempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/audiodec-bench-" +
           std::to_string(::getpid()) + "-" + name;
}

}  // namespace audiodec::bench
