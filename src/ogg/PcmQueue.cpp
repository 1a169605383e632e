/*
 * Holds PCM as one byte buffer split into runs of a single format each, with a count of silent
 * frames that goes out ahead of them. A writer calls Reserve, fills the space and Commits what it
 * used; Take then drains from the front. The first run begins at start_, and each later one where
 * the run before it ends.
 */
#include "ogg/PcmQueue.h"

#include <algorithm>
#include <cstring>

namespace audiodec {

bool PcmQueue::Front(Format* format) const {
    if (silence_ > 0) {
        *format = silenceFormat_;
        return true;
    }
    if (runCount_ > 0) {
        *format = runs_[0].format;
        return true;
    }
    return false;
}

int64_t PcmQueue::Frames() const {
    int64_t frames = silence_;
    size_t begin = start_;
    for (size_t i = 0; i < runCount_; ++i) {
        frames += static_cast<int64_t>((runs_[i].end - begin) / FrameBytes(runs_[i].format));
        begin = runs_[i].end;
    }
    return frames;
}

// The pointer holds only until the next Reserve, which may move or grow the buffer.
uint8_t* PcmQueue::Reserve(size_t bytes) {
    if (bytes_.size() - end_ < bytes && start_ > 0) {
        std::memmove(bytes_.data(), bytes_.data() + start_, end_ - start_);
        for (size_t i = 0; i < runCount_; ++i) {
            // Run ends are buffer offsets, so they move with the bytes: with start_ at 3000, an
            // end of 4000 becomes 1000.
            runs_[i].end -= start_;
        }
        end_ -= start_;
        start_ = 0;
    }
    if (bytes_.size() - end_ < bytes) {
        bytes_.resize(end_ + bytes);
    }
    return bytes_.data() + end_;
}

void PcmQueue::Commit(size_t bytes, Format format) {
    if (runCount_ > 0 && runs_[runCount_ - 1].format == format) {
        runs_[runCount_ - 1].end += bytes;
    } else if (runCount_ < runs_.size()) {
        runs_[runCount_++] = Run{end_ + bytes, format};
    } else {
        return;  // the caller checks RunsFull first
    }
    end_ += bytes;
}

void PcmQueue::PushSilenceFront(int64_t frames, Format format) {
    silence_ += frames;
    silenceFormat_ = format;
}

// One call serves one stretch, silence or the first run, so fewer frames than asked need not mean
// an empty queue: with 400 frames left in the run, a request for 600 returns 400 and drops the
// run.
PcmQueue::Taken PcmQueue::Take(uint8_t* out, int64_t frames) {
    if (silence_ > 0) {
        const int64_t n = std::min(silence_, frames);
        std::memset(out, 0, static_cast<size_t>(n) * FrameBytes(silenceFormat_));
        silence_ -= n;
        return Taken{n, true};
    }
    if (runCount_ == 0) {
        return Taken{};
    }
    const size_t frameBytes = FrameBytes(runs_[0].format);
    const auto n = std::min(frames, static_cast<int64_t>((runs_[0].end - start_) / frameBytes));
    const size_t bytes = static_cast<size_t>(n) * frameBytes;
    std::memcpy(out, bytes_.data() + start_, bytes);
    start_ += bytes;
    // Runs hold whole frames; anything less than one at a run's end goes with it.
    if (runs_[0].end - start_ < frameBytes) {
        start_ = runs_[0].end;
        std::move(runs_.begin() + 1, runs_.begin() + static_cast<long>(runCount_), runs_.begin());
        --runCount_;
    }
    if (runCount_ == 0) {
        start_ = end_ = 0;
    }
    return Taken{n, false};
}

void PcmQueue::Clear() {
    start_ = end_ = 0;
    runCount_ = 0;
    silence_ = 0;
}

}  // namespace audiodec
