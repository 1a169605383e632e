#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audiodec::bench {

// Interleaved 16-bit stereo music-like audio: two tones with a slow sweep and some noise, loud
// enough that every filter works for its living.
std::vector<uint8_t> MusicLikePcm(size_t blocks, uint32_t seed = 1);

// A WAV file of that PCM, for the external encoders.
std::vector<uint8_t> WavFile(const std::vector<uint8_t>& pcm, int sampleRate, int channels);

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string TempPath(const std::string& name);

}  // namespace audiodec::bench
