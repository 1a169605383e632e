#include "commands/ThreadedDecode.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace audiodec::cli {
namespace {

// PCM bytes one run holds at most (a run is at least one APE frame).
constexpr int64_t kRunBytes = int64_t{8} << 20;

// What a handle made of one run: the worker's alone until it is handed over under the lock.
struct Decoded {
    std::vector<uint8_t> pcm;
    std::vector<Damage> damages;
    int64_t frames = 0;
    bool failed = false;
    bool outOfMemory = false;
    std::string reason;
};

// One run: decoded by any handle, written by the caller's thread.
struct Run {
    int64_t start = 0;
    int64_t end = 0;
    Decoded decoded;
    bool ready = false;
};

Decoded DecodeRun(ApeSource* handle, const PcmFormat& format, const Run& run) {
    Decoded out;
    try {
        const int64_t blocks = run.end - run.start;
        out.pcm.resize(static_cast<size_t>(blocks) * static_cast<size_t>(format.BlockAlign()));
        out.failed = !handle->Seek(run.start);
        while (!out.failed && out.frames < blocks) {
            const int got =
                handle->Read(out.pcm.data() + out.frames * format.BlockAlign(),
                             static_cast<int>(std::min<int64_t>(blocks - out.frames, 1 << 20)));
            out.failed = got <= 0;
            out.frames += std::max(got, 0);
        }
        // The damaged frames of this run only: frames are checked ahead of delivery.
        for (const Damage& damage : handle->Damages()) {
            if (damage.frame >= run.start && damage.frame < run.end) {
                out.damages.push_back(damage);
            }
        }
        if (out.failed) {
            out.reason = !handle->Reason().empty() ? handle->Reason() : "the APE stream ends early";
        }
    } catch (const std::bad_alloc&) {
        out.failed = true;
        out.outOfMemory = true;
    }
    return out;
}

class ThreadedDecode {
  public:
    ThreadedDecode(ApeSource* first, const DecodeRange& range);
    DecodeResult DecodeTo(const std::string& path, PcmSink* sink);

  private:
    // About two runs per thread, each no longer than kRunBytes: threads that run slower (a busy
    // machine) take fewer runs, and memory stays bounded. Runs end on APE frame boundaries, so
    // that no frame is decoded by two handles.
    void PlanRuns(int64_t perFrame);
    void StartWorkers();
    void StopWorkers();
    void Work(ApeSource* handle);
    // Hands the run at index to the sink; false when the decode ends there.
    bool Deliver(size_t index, PcmSink* sink, DecodeResult* result);

    const DecodeRange& range_;
    const PcmFormat format_;
    const int64_t end_;
    std::vector<Run> runs_;
    std::vector<std::unique_ptr<ApeSource>> handles_;
    std::vector<std::thread> workers_;
    std::vector<int> seen_;  // the APE frames whose damage was reported
    size_t window_ = 0;      // runs decoded ahead of the writer at most: bounded memory
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t nextRun_ = 0;
    size_t written_ = 0;
    bool stop_ = false;
};

ThreadedDecode::ThreadedDecode(ApeSource* first, const DecodeRange& range)
    : range_(range),
      format_(first->Format()),
      end_(range.end >= 0 ? range.end : first->TotalFrames()) {
    PlanRuns(first->BlocksPerFrame());
}

void ThreadedDecode::PlanRuns(int64_t perFrame) {
    const int64_t frameBytes = std::max<int64_t>(1, perFrame * format_.BlockAlign());
    const int64_t rangeFrames = (end_ - range_.start + perFrame - 1) / perFrame + 1;
    const int64_t runFrames = std::clamp<int64_t>(
        (rangeFrames + 2 * int64_t{range_.threads} - 1) / (2 * int64_t{range_.threads}), 1,
        std::max<int64_t>(1, kRunBytes / frameBytes));
    const int64_t runBlocks = runFrames * perFrame;
    for (int64_t at = range_.start; at < end_;) {
        const int64_t next = std::min(end_, (at / runBlocks + 1) * runBlocks);
        Run run;
        run.start = at;
        run.end = next;
        runs_.push_back(std::move(run));
        at = next;
    }
}

DecodeResult ThreadedDecode::DecodeTo(const std::string& path, PcmSink* sink) {
    DecodeResult result;
    const size_t threads = std::min(runs_.size(), static_cast<size_t>(range_.threads));
    window_ = threads * 2;
    for (size_t i = 0; i < threads; ++i) {
        std::string reason;
        auto handle = ApeSource::Open(path, &reason);
        if (!handle) {
            result.sourceFailed = true;
            result.reason = reason;
            return result;
        }
        handles_.push_back(std::move(handle));
    }
    // Whatever ends the decode, the workers are stopped and joined first.
    struct Joiner {
        ThreadedDecode* decode;
        ~Joiner() { decode->StopWorkers(); }
    } joiner{this};
    StartWorkers();
    for (size_t index = 0; index < runs_.size(); ++index) {
        if (!Deliver(index, sink, &result)) {
            break;
        }
    }
    return result;
}

void ThreadedDecode::StartWorkers() {
    try {
        for (auto& handle : handles_) {
            workers_.emplace_back(&ThreadedDecode::Work, this, handle.get());
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones started do all the runs.
        if (workers_.empty()) {
            throw;
        }
    }
}

void ThreadedDecode::StopWorkers() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

void ThreadedDecode::Work(ApeSource* handle) {
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || nextRun_ < written_ + window_; });
            if (stop_ || nextRun_ >= runs_.size()) {
                return;
            }
            index = nextRun_++;
        }
        Decoded decoded = DecodeRun(handle, format_, runs_[index]);
        const std::lock_guard<std::mutex> lock(mutex_);
        runs_[index].decoded = std::move(decoded);
        runs_[index].ready = true;
        changed_.notify_all();
    }
}

bool ThreadedDecode::Deliver(size_t index, PcmSink* sink, DecodeResult* result) {
    Run* run = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return runs_[index].ready; });
        run = &runs_[index];
    }
    Decoded& decoded = run->decoded;
    for (const Damage& damage : decoded.damages) {
        if (std::find(seen_.begin(), seen_.end(), damage.apeFrame) == seen_.end()) {
            seen_.push_back(damage.apeFrame);
            result->damages.push_back(damage);
        }
    }
    const bool put = decoded.frames == 0 || sink->Put(decoded.pcm.data(),
                                                      static_cast<size_t>(decoded.frames) *
                                                          static_cast<size_t>(format_.BlockAlign()),
                                                      format_);
    result->frames += put ? decoded.frames : 0;
    range_.Show(result->frames, end_ - range_.start, format_.sampleRate);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        decoded.pcm = std::vector<uint8_t>();
        ++written_;
        if (!put || decoded.failed) {
            stop_ = true;
        }
        changed_.notify_all();
    }
    if (!put) {
        result->sinkFailed = true;
        return false;
    }
    if (decoded.failed && decoded.outOfMemory) {
        throw std::bad_alloc();
    }
    if (decoded.failed) {
        result->sourceFailed = true;
        result->reason = decoded.reason;
        return false;
    }
    return true;
}

}  // namespace

DecodeResult DecodeOnManyHandles(ApeSource* first, const std::string& path,
                                 const DecodeRange& range, PcmSink* sink) {
    ThreadedDecode decode(first, range);
    return decode.DecodeTo(path, sink);
}

}  // namespace audiodec::cli
