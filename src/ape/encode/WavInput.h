#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiodec {

// A PCM WAV file (RIFF, RF64 or Wave64) taken apart: everything before the audio data, the whole
// blocks of audio, and everything after them (a partial last block included), so that the three
// joined give the file.
struct WavInput {
    int sampleRate = 0;
    int bitsPerSample = 0;
    int channels = 0;
    std::vector<uint8_t> header;
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> trailer;
};

// 0, or ERR_BAD_ARGUMENT with a reason in *message for a file that is not PCM WAV with a format
// chunk before its data chunk. A data chunk claiming more bytes than the file holds ends with the
// file.
int ParseWav(const std::vector<uint8_t>& file, WavInput* out, std::string* message);

}  // namespace audiodec
