#pragma once

#include <memory>

#include "io/ByteSource.h"
#include "io/CWinFileIO.h"
#include "io/HistorySource.h"
#include "support/HostStream.h"

namespace audiodec::test {

inline StreamCallbacks CallbacksOf(const HostStream& host) {
    StreamCallbacks callbacks;
    callbacks.read = host.Io()->read;
    callbacks.seek = host.Io()->seek;
    callbacks.tell = host.Io()->tell;
    return callbacks;
}

// The file interface over a host's input as the library reads it: a seekable one directly, a
// pipe (no seek and tell) through the history a stream is read with.
inline std::unique_ptr<CWinFileIO> HostInputIO(HostStream& host) {
    std::unique_ptr<ByteSource> source = OpenHostSource(CallbacksOf(host), host.User());
    if (!source->Seekable()) {
        source = HistorySource::Over(std::move(source));
    }
    return std::make_unique<CWinFileIO>(std::move(source));
}

}  // namespace audiodec::test
