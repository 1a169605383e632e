#pragma once

#include <cstdint>
#include <memory>

#include "engine/ErrorCode.h"
#include "engine/PcmConversion.h"
#include "io/ByteSource.h"

struct mpg123_handle_struct;

namespace audiodec {

// How libmpg123 hands its samples out, for every decoder over the same stream alike.
struct Mp3Output {
    // The stream's own rate and channels; otherwise stereo, native 16-bit at 44.1 kHz and float
    // (for the resampler) at other rates.
    bool keepSourceFormat = false;
    PcmSample sample = PcmSample::S16;
};

struct Mpg123Deleter {
    void operator()(mpg123_handle_struct* handle) const;
};
using Mpg123Handle = std::unique_ptr<mpg123_handle_struct, Mpg123Deleter>;

// A new handle configured for `output`: gapless (trimming the encoder's delay and padding), junk
// of any length before the first frame skipped, mono doubled unless the source format is kept.
// Null with *error set.
Mpg123Handle NewMpg123Handle(const Mp3Output& output, ErrorCode* error);
// Gapless decoding of a stream read from its start; a decoder restarted inside the stream
// trims nothing itself and takes no frame for an Info tag.
ErrorCode SetMpg123Flags(mpg123_handle_struct* handle, const Mp3Output& output, bool restarted);
// Opens `source` (which must outlive the stream) through the reader callbacks.
ErrorCode OpenMpg123Source(mpg123_handle_struct* handle, ByteSource* source);
// The length a stream's Info tag states, trimmed as gapless decoding trims, at the stream's own
// rate (*rate); -1 when it states none. `source`, a reader of its own at the stream's start, is
// read front to back, so that libmpg123 knows no size to guess a length from.
int64_t StatedMpg123Length(ByteSource* source, const Mp3Output& output, long* rate);
// The handle's latest error as an ErrorCode; `fallback` for those without one of their own.
ErrorCode FromMpg123(mpg123_handle_struct* handle, ErrorCode fallback);
// Whether a step's MPG123_ status is the input ending inside a frame, which ends the stream as
// MPG123_DONE does: libmpg123 reports it as a reader error where it knows no size (an input that
// cannot seek) and where the frame runs into the ID3v1 tag at the input's end, while `source`
// itself read fine.
bool EndedInsideFrame(mpg123_handle_struct* handle, int status, const ByteSource& source);

}  // namespace audiodec
