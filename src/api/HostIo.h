#pragma once

#include <memory>

#include "audiodec.h"
#include "io/ByteSource.h"

namespace audiodec {

// The host interface's callbacks as the library's own input takes them.
inline StreamCallbacks CallbacksOf(const AudiodecIo& io) {
    StreamCallbacks callbacks;
    callbacks.read = io.read;
    callbacks.seek = io.seek;
    callbacks.tell = io.tell;
    return callbacks;
}

inline std::unique_ptr<ByteSource> OpenHostSource(const AudiodecIo& io, void* user) {
    return OpenHostSource(CallbacksOf(io), user);
}

}  // namespace audiodec
