#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiodec {

// Decoded frames not handed out yet, in the output's sample layout: silence first (the fill of
// a hole), then PCM in runs of one rate and channel count each (a chained file's next link may
// follow the frames of the one before). The buffer is reused; it grows only for a piece larger
// than any before.
class PcmQueue {
  public:
    struct Format {
        int rate = 0;
        int channels = 0;
        bool operator==(const Format&) const = default;
    };
    // What Take handed out.
    struct Taken {
        int64_t frames = 0;
        bool silence = false;
    };

    explicit PcmQueue(size_t sampleBytes) : sampleBytes_(sampleBytes) {}

    bool Empty() const { return silence_ == 0 && runCount_ == 0; }
    // The format of the next frames out; false when there are none.
    bool Front(Format* format) const;
    int64_t Frames() const;
    size_t PcmBytes() const { return end_ - start_; }
    // Whether PCM of another format than the last run's can still be queued.
    bool RunsFull() const { return runCount_ == runs_.size(); }

    // Room for `bytes` more at the back, valid until the next call (std::bad_alloc when memory
    // is short; nothing queued is lost then).
    uint8_t* Reserve(size_t bytes);
    // The first `bytes` of the room Reserve gave now hold frames of `format`.
    void Commit(size_t bytes, Format format);
    // Silence before everything queued.
    void PushSilenceFront(int64_t frames, Format format);
    // Up to `frames` frames of the front format into out.
    Taken Take(uint8_t* out, int64_t frames);
    void Clear();

  private:
    struct Run {
        size_t end = 0;  // just past the run's bytes
        Format format;
    };
    size_t FrameBytes(const Format& format) const {
        return static_cast<size_t>(format.channels) * sampleBytes_;
    }

    size_t sampleBytes_;
    std::vector<uint8_t> bytes_;
    size_t start_ = 0;
    size_t end_ = 0;
    std::array<Run, 4> runs_{};
    size_t runCount_ = 0;
    int64_t silence_ = 0;
    Format silenceFormat_;
};

}  // namespace audiodec
