// Temporary until the Ogg and MP3 engines are merged: both refuse every stream for now.
#include "mp3/Mp3Engine.h"
#include "ogg/OggEngine.h"

namespace audiodec {

namespace {

std::unique_ptr<Engine> Pending(const char* format, Report* failure) {
    failure->code = ERR_UNSUPPORTED;
    failure->message = std::string("the ") + format + " engine is not part of this build yet";
    return nullptr;
}

}  // namespace

std::unique_ptr<Engine> OpenOggEngine(std::unique_ptr<ByteSource> /*source*/,
                                      const EngineOptions& /*options*/, Report* failure) {
    return Pending("Ogg Vorbis", failure);
}

std::unique_ptr<Engine> OpenMp3Engine(std::unique_ptr<ByteSource> /*source*/,
                                      const EngineOptions& /*options*/, Report* failure) {
    return Pending("MP3", failure);
}

}  // namespace audiodec
