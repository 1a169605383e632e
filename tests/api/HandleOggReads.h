#pragma once

// Reading the handle over Ogg Vorbis files as a host does, whose frames change format where a
// chained file's links do: shared by the handle's Ogg suites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/HandleInputs.h"
#include "audiodec.h"

namespace audiodec::test {

inline AudiodecOptions OptionsOf(int sampleFormat) {
    AudiodecOptions options{};
    options.size = sizeof options;
    options.sample_format = sampleFormat;
    return options;
}

inline bool IsPipe(Input input) {
    return input == Input::PipeIo || input == Input::PipeIoWithInitial;
}

// What the handle delivered from where it stood, in calls of seeded random sizes, each call's
// frames taken in the format GetInfo named before it.
struct Delivered {
    Bytes pcm;
    int64_t frames = 0;
    int64_t last = 0;  // the final Read's result: 0 at the end
    // The Reads that said AUDIODEC_E_DAMAGED: the frame each began at, and its message.
    std::vector<std::pair<int64_t, std::string>> damage;
    // Every (channels, channel_mask) GetInfo named.
    std::set<std::pair<int, uint32_t>> layouts;
};

// Up to `limit` frames (all, by default). A guard behind the room of the format GetInfo named
// shows any byte a Read writes past it.
inline Delivered ReadAll(Audiodec* a, uint32_t seed, int64_t limit = INT64_MAX) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> size(1, 5000);
    Delivered out;
    while (out.frames < limit) {
        const AudiodecInfo info = InfoOf(a);
        out.layouts.emplace(info.channels, info.channel_mask);
        const auto frameBytes = static_cast<size_t>(info.channels * info.bits_per_sample / 8);
        const int64_t frames = std::min(size(random), limit - out.frames);
        Bytes room(static_cast<size_t>(frames) * frameBytes + 64, 0xA5);
        const int64_t got = AudiodecRead(a, room.data(), frames);
        if (AudiodecGetError(a) == AUDIODEC_E_DAMAGED) {
            out.damage.emplace_back(out.frames, AudiodecGetErrorMessage(a));
        }
        if (!std::all_of(room.end() - 64, room.end(), [](uint8_t b) { return b == 0xA5; })) {
            ADD_FAILURE() << "Read wrote past the room of the format GetInfo named";
            break;
        }
        if (got <= 0 || got > frames) {
            out.last = got;
            break;
        }
        out.pcm.insert(
            out.pcm.end(), room.begin(),
            room.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(got) * frameBytes));
        out.frames += got;
    }
    return out;
}

}  // namespace audiodec::test
