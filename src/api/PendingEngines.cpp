// Temporary until the Ogg engine is merged: it refuses every stream for now.
#include <string>

#include "ogg/OggEngine.h"

namespace audiodec {

std::unique_ptr<Engine> OpenOggEngine(std::unique_ptr<ByteSource> /*source*/,
                                      const EngineOptions& /*options*/, Report* failure) {
    failure->code = ERR_UNSUPPORTED;
    failure->message = "the Ogg Vorbis engine is not part of this build yet";
    return nullptr;
}

}  // namespace audiodec
