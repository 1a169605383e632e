#pragma once

#include <memory>

#include "engine/Engine.h"
#include "io/ByteSource.h"

namespace audiodec {

// The MP3 engine over a source positioned at the stream's start; null with `failure` set.
std::unique_ptr<Engine> OpenMp3Engine(std::unique_ptr<ByteSource> source,
                                      const EngineOptions& options, Report* failure);

}  // namespace audiodec
