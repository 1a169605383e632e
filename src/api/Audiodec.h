#pragma once

#include <memory>
#include <string>

#include "audiodec.h"
#include "engine/Engine.h"
#include "io/ByteSource.h"

// The handle of the one decoder: the engine of the opened stream and the outcome of the latest
// Open, Read or Seek (not sticky: a call that succeeds clears it).
struct Audiodec {
    std::unique_ptr<audiodec::Engine> engine;
    int format = AUDIODEC_FORMAT_NONE;
    int error = AUDIODEC_OK;
    std::string message;

    // Opens `source` by its content with the host's options (`given`, null for defaults); null
    // with *error set to a public code. A null source failed to be made, for `sourceFailure`.
    static std::unique_ptr<Audiodec> Open(std::unique_ptr<audiodec::ByteSource> source,
                                          audiodec::ErrorCode sourceFailure,
                                          const AudiodecOptions* given, int* error);

    // Frames delivered, 0 at the end, or a negative public code.
    int64_t Read(void* pcm, int64_t frames);
    int Seek(int64_t frame);
    // Fills what fits in the host's info->size.
    void FillInfo(AudiodecInfo* info) const;

    void Note(const audiodec::Report& report);
    void Note(audiodec::ErrorCode cause) noexcept;
};
