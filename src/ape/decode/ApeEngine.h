#pragma once

#include <memory>

#include "engine/Engine.h"
#include "io/ByteSource.h"

namespace audiodec {

// The APE engine over a source positioned at the stream's start. Opened from a file source it
// first finishes a tag edit a crash interrupted, as every open by path does, and reads the file
// as the classic face does. On a stream that cannot seek, the tag at the end is read there
// (the last 16 MiB of the stream at most) once the frames are decoded, and added to Tags and
// Pictures then. Null with `failure` set (ERR_BAD_INPUT_FILE, ERR_DAMAGED, ERR_UNSUPPORTED,
// ERR_OUT_OF_MEMORY, ERR_READ_FAILED, ...) and a message.
std::unique_ptr<Engine> OpenApeEngine(std::unique_ptr<ByteSource> source,
                                      const EngineOptions& options, Report* failure);

}  // namespace audiodec
