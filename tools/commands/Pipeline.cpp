/*
 * Moves decoded PCM from a source to a sink. Decode seeks if asked, then alternates Read and Put
 * through one buffer until the range is full, the source ends or either side fails. Progress
 * counts just the frames the sink took.
 */
#include "commands/Pipeline.h"

#include <algorithm>

#include "Options.h"

namespace audiodec::cli {
namespace {

// PCM bytes decoded per Read: large enough that a call costs nothing beside the decoding.
constexpr size_t kReadBytes = size_t{1} << 20;

}  // namespace

DecodeResult Decode(PcmSource* source, const DecodeRange& range, PcmSink* sink) {
    DecodeResult result;
    if (range.start > 0 && !source->Seek(range.start)) {
        result.sourceFailed = true;
        result.reason = source->Reason();
        return result;
    }
    const int64_t length = range.end >= 0 ? range.end - range.start : -1;
    const int64_t total = range.end < 0 ? source->TotalFrames() : -1;
    // Start 1000 with no end and 5000 frames in all gives length -1, so the loop runs to the
    // source's end, and shown 4000.
    const int64_t shown = length >= 0 ? length : total >= 0 ? total - range.start : -1;
    std::vector<uint8_t> buffer(kReadBytes);
    for (;;) {
        // The format may change within a stream, so the frames that fit are worked out again
        // before each read.
        const int align = std::max(1, source->Upcoming().BlockAlign());
        int64_t want = static_cast<int64_t>(buffer.size()) / align;
        if (length >= 0) {
            want = std::min(want, length - result.frames);
        }
        if (want <= 0) {
            break;
        }
        const int got = source->Read(buffer.data(), static_cast<int>(want));
        if (got < 0) {
            result.sourceFailed = true;
            result.reason = source->Reason();
            break;
        }
        if (got == 0) {
            break;
        }
        // The frames come in the format the source reports after the call.
        const PcmFormat format = source->Format();
        if (!sink->Put(buffer.data(),
                       static_cast<size_t>(got) * static_cast<size_t>(format.BlockAlign()),
                       format)) {
            result.sinkFailed = true;
            break;
        }
        result.frames += got;
        range.Show(result.frames, shown, format.sampleRate);
    }
    // Reached after a failed Read or Put too, so damage met before it is still passed on.
    result.damages = source->Damages();
    return result;
}

void DecodeRange::Show(int64_t done, int64_t length, int rate) const {
    if (progress != nullptr) {
        progress->Update(
            slot, length > 0 ? static_cast<double>(done) / static_cast<double>(length) : -1.0,
            rate > 0 ? static_cast<double>(done) / rate : 0.0);
    }
}

int AutomaticThreads(int jobs) {
    // 16 processors and 3 jobs give 5 threads each; a single job gets 16, cut to 8.
    const int share = std::max(1, ProcessorCount() / std::max(1, jobs));
    return std::min(share, kMostAutomaticThreads);
}

}  // namespace audiodec::cli
