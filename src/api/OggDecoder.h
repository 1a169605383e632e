#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audiodec.h"
#include "engine/SampleFormat.h"
#include "ogg/OggEngine.h"

// The handle of the Ogg Vorbis family: the classic face of the Ogg engine (holes skipped,
// Vorbis channel order, the format of the frames delivered last), the block buffer of the
// classic loop, and the handle's sticky error.
struct OggDecoder {
    static constexpr std::size_t kBufferBytes = 16384;

    std::unique_ptr<audiodec::OggEngine> engine;
    std::unique_ptr<uint8_t[]> pcm;
    audiodec::SampleFormat sampleFormat = audiodec::SampleFormat::Default;
    int lastError = AUDIODEC_OK;

    // Keeps the public code of an internal one as the handle's latest failure; returns it.
    int Fail(int internal);
};
