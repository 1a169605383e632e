#pragma once

#include "input/FdByteStream.h"

namespace audiodec::cli {

// What encode takes an input for, by its first bytes.
enum class InputKind { kUnknown, kWav, kFlac };

// Tells a stream by bytes peeked (still to be read): a WAV file (RIFF, RF64, BW64 or Wave64) or
// a FLAC stream (also behind an ID3v2 tag). *failed: those bytes could not be read.
InputKind ClassifyEncoderInput(FdByteStream* source, bool* failed);

}  // namespace audiodec::cli
