#include "commands/Pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "Options.h"
#include "input/ApeSource.h"

namespace audiodec::cli {
namespace {

// PCM bytes decoded per Read: large enough that a call costs nothing beside the decoding.
constexpr size_t kReadBytes = size_t{1} << 20;
// PCM bytes one run of the threaded decode holds at most (a run is at least one APE frame).
constexpr int64_t kRunBytes = int64_t{8} << 20;

void Report(const DecodeRange& range, int64_t done, int64_t length, int rate) {
    if (range.progress != nullptr) {
        range.progress->Update(
            range.slot, length > 0 ? static_cast<double>(done) / static_cast<double>(length) : -1.0,
            rate > 0 ? static_cast<double>(done) / rate : 0.0);
    }
}

DecodeResult DecodeOnOneHandle(PcmSource* source, const DecodeRange& range, PcmSink* sink) {
    DecodeResult result;
    if (range.start > 0 && !source->Seek(range.start)) {
        result.sourceFailed = true;
        result.reason = source->Reason();
        return result;
    }
    const int64_t length = range.end >= 0 ? range.end - range.start : -1;
    const int64_t total = range.end < 0 ? source->TotalFrames() : -1;
    const int64_t shown = length >= 0 ? length : total >= 0 ? total - range.start : -1;
    std::vector<uint8_t> buffer(kReadBytes);
    for (;;) {
        const int align = std::max(1, source->Format().BlockAlign());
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
        Report(range, result.frames, shown, format.sampleRate);
    }
    result.damages = source->Damages();
    return result;
}

// One run of the threaded decode: decoded by any handle, written by the caller's thread.
struct Run {
    int64_t start = 0;
    int64_t end = 0;
    std::vector<uint8_t> pcm;
    std::vector<Damage> damages;
    int64_t frames = 0;
    bool ready = false;
    bool failed = false;
    bool outOfMemory = false;
    std::string reason;
};

DecodeResult DecodeOnManyHandles(ApeSource* first, const Input& input, const DecodeRange& range,
                                 PcmSink* sink) {
    DecodeResult result;
    const PcmFormat format = first->Format();
    const int64_t end = range.end >= 0 ? range.end : first->TotalFrames();
    const int64_t perFrame = first->BlocksPerFrame();
    // About two runs per thread, each no longer than kRunBytes: threads that run slower (a busy
    // machine) take fewer runs, and memory stays bounded.
    const int64_t frameBytes = std::max<int64_t>(1, perFrame * format.BlockAlign());
    const int64_t rangeFrames = (end - range.start + perFrame - 1) / perFrame + 1;
    const int64_t runFrames = std::clamp<int64_t>(
        (rangeFrames + 2 * int64_t{range.threads} - 1) / (2 * int64_t{range.threads}), 1,
        std::max<int64_t>(1, kRunBytes / frameBytes));
    const int64_t runBlocks = runFrames * perFrame;
    // Runs end on APE frame boundaries, so that no frame is decoded by two handles.
    std::vector<Run> runs;
    for (int64_t at = range.start; at < end;) {
        const int64_t next = std::min(end, (at / runBlocks + 1) * runBlocks);
        Run run;
        run.start = at;
        run.end = next;
        runs.push_back(std::move(run));
        at = next;
    }
    const size_t threads = std::min(runs.size(), static_cast<size_t>(range.threads));
    // At most this many runs decoded ahead of the writer: bounded memory.
    const size_t window = threads * 2;
    std::mutex mutex;
    std::condition_variable changed;
    size_t nextRun = 0;
    size_t written = 0;
    bool stop = false;

    const auto work = [&](ApeSource* handle) {
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || nextRun < written + window; });
                if (stop || nextRun >= runs.size()) {
                    return;
                }
                index = nextRun++;
            }
            Run& run = runs[index];
            const int64_t blocks = run.end - run.start;
            std::vector<uint8_t> pcm;
            std::vector<Damage> damages;
            bool failed = false;
            bool outOfMemory = false;
            int64_t frames = 0;
            std::string why;
            try {
                pcm.resize(static_cast<size_t>(blocks) * static_cast<size_t>(format.BlockAlign()));
                failed = !handle->Seek(run.start);
                while (!failed && frames < blocks) {
                    const int got =
                        handle->Read(pcm.data() + frames * format.BlockAlign(),
                                     static_cast<int>(std::min<int64_t>(blocks - frames, 1 << 20)));
                    failed = got <= 0;
                    frames += std::max(got, 0);
                }
                // The damaged frames of this run only: frames are checked ahead of delivery.
                for (const Damage& damage : handle->Damages()) {
                    if (damage.frame >= run.start && damage.frame < run.end) {
                        damages.push_back(damage);
                    }
                }
                if (failed) {
                    why =
                        !handle->Reason().empty() ? handle->Reason() : "the APE stream ends early";
                }
            } catch (const std::bad_alloc&) {
                failed = true;
                outOfMemory = true;
            }
            const std::lock_guard<std::mutex> lock(mutex);
            run.pcm = std::move(pcm);
            run.damages = std::move(damages);
            run.reason = std::move(why);
            run.frames = frames;
            run.failed = failed;
            run.outOfMemory = outOfMemory;
            run.ready = true;
            changed.notify_all();
        }
    };

    std::vector<std::unique_ptr<ApeSource>> handles;
    std::string reason;
    for (size_t i = 0; i < threads; ++i) {
        auto handle = ApeSource::Open(input.path, &reason);
        if (!handle) {
            result.sourceFailed = true;
            result.reason = reason;
            return result;
        }
        handles.push_back(std::move(handle));
    }
    // Whatever ends this function, the workers are stopped and joined first.
    std::vector<std::thread> workers;
    struct Joiner {
        std::vector<std::thread>* threads;
        std::mutex* mutex;
        std::condition_variable* changed;
        bool* stop;
        ~Joiner() {
            {
                const std::lock_guard<std::mutex> lock(*mutex);
                *stop = true;
                changed->notify_all();
            }
            for (std::thread& thread : *threads) {
                thread.join();
            }
        }
    } joiner{&workers, &mutex, &changed, &stop};
    try {
        for (auto& handle : handles) {
            workers.emplace_back(work, handle.get());
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones started do all the runs.
        if (workers.empty()) {
            throw;
        }
    }
    std::vector<int> seen;
    for (size_t index = 0; index < runs.size(); ++index) {
        Run* run = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return runs[index].ready; });
            run = &runs[index];
        }
        for (const Damage& damage : run->damages) {
            if (std::find(seen.begin(), seen.end(), damage.apeFrame) == seen.end()) {
                seen.push_back(damage.apeFrame);
                result.damages.push_back(damage);
            }
        }
        const bool put = run->frames == 0 || sink->Put(run->pcm.data(),
                                                       static_cast<size_t>(run->frames) *
                                                           static_cast<size_t>(format.BlockAlign()),
                                                       format);
        result.frames += put ? run->frames : 0;
        Report(range, result.frames, end - range.start, format.sampleRate);
        const bool failed = run->failed;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            run->pcm = std::vector<uint8_t>();
            ++written;
            if (!put || failed) {
                stop = true;
            }
            changed.notify_all();
        }
        if (!put) {
            result.sinkFailed = true;
            break;
        }
        if (failed && run->outOfMemory) {
            throw std::bad_alloc();
        }
        if (failed) {
            result.sourceFailed = true;
            result.reason = run->reason;
            break;
        }
    }
    return result;
}

}  // namespace

DecodeResult Decode(PcmSource* source, const Input& input, const DecodeRange& range,
                    PcmSink* sink) {
    auto* ape = input.format == Format::Ape ? static_cast<ApeSource*>(source) : nullptr;
    // Handles of their own need a file to open: a pipe is read by the one it has.
    if (ape != nullptr && range.threads > 1 && !input.path.empty()) {
        return DecodeOnManyHandles(ape, input, range, sink);
    }
    return DecodeOnOneHandle(source, range, sink);
}

int AutomaticThreads(int apeFrames, int jobs) {
    const int share = std::max(1, ProcessorCount() / std::max(1, jobs));
    return std::max(1, std::min(share, apeFrames / 2));
}

}  // namespace audiodec::cli
