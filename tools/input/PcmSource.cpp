#include "input/PcmSource.h"

#include "Messages.h"
#include "input/HandleSource.h"
#include "input/StreamSources.h"

namespace audiodec::cli {

std::unique_ptr<PcmSource> OpenSource(const Input& input, int threads, int* exitCode) {
    std::string reason = kNotAudioReason;
    std::unique_ptr<PcmSource> source;
    if (input.format == Format::Ogg) {
        // The Ogg family until the one decoder has its Ogg engine.
        source = OpenOggSource(input, &reason);
    } else if (input.format != Format::Unknown) {
        source = HandleSource::Open(input, threads, &reason);
    }
    if (!source) {
        *exitCode = Fail(kExitFailed, input.name, reason);
    }
    return source;
}

}  // namespace audiodec::cli
