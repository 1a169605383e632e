#pragma once

#include <memory>

#include "api/FormatDetector.h"
#include "engine/Engine.h"
#include "io/ByteSource.h"

namespace audiodec {

// Recognises the stream as AudiodecDetect does and opens it with its format's engine. A source
// that cannot seek is probed through a history and replayed from its start to the engine, so the
// frames are those of any other input. Null with `failure` set: ERR_BAD_INPUT_FILE for what is no
// stream of a known format, or the engine's failure.
std::unique_ptr<Engine> OpenByContent(std::unique_ptr<ByteSource> source,
                                      const EngineOptions& options, FormatDetector::Kind* kind,
                                      Report* failure);

}  // namespace audiodec
