#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ape/decode/CCircleBuffer.h"
#include "ape/decode/FrameBlockDecoder.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/info/CAPEInfo.h"
#include "io/CIO.h"
#include "io/WatchedInput.h"

namespace audiodec {

// Worker threads that decode whole frames ahead of the frame decoder (CAPEDecompress): each
// frame from the start the seek table gives it, through a reader and an input of the worker's
// own, into slots: two per thread and two more, so that no worker stands idle while the host
// takes the frames before its own. The host's thread, waiting for a frame, decodes queued
// frames too, with a reader of its own: n threads keep n + 1 cores busy. Everything is allocated
// when the threads start, so nothing is allocated per frame. Only the host's thread calls the
// pool (and it alone reads the seek table), taking the frames in order; the threads end before
// the pool is destroyed.
class FrameWorkerPool {
  public:
    struct Layout {
        FrameBlockDecoder::Stream stream;
        CpuLevel level = CpuLevel::Plain;
        // Frames from this one on are never decoded.
        int32_t endFrame = 0;
    };

    // A frame as a worker decoded it. Exact: what one reader standing at startBit decodes there,
    // whatever that reader read before; not exact when a read failed or the decoding came near
    // where the file ended, whose effects depend on what the reader read before.
    struct Frame {
        int64_t startBit = -1;
        int64_t endBit = -1;
        int64_t dataEnd = -1;
        bool intact = false;
        bool exact = false;
    };

    FrameWorkerPool() = default;
    ~FrameWorkerPool();
    FrameWorkerPool(const FrameWorkerPool&) = delete;
    FrameWorkerPool& operator=(const FrameWorkerPool&) = delete;

    // A pool of up to `threads` workers (no more than there are frames) for the frames that
    // start in blocks [startBlock, finishBlock) of the analysed file, which must outlive it.
    // Null with *error 0 where workers are of no use or the input gives no reader of its own to
    // another thread (the host's callbacks); null with ERR_OUT_OF_MEMORY when the slots, the
    // readers or the threads cannot be had.
    static std::unique_ptr<FrameWorkerPool> Create(int threads, const CAPEInfo& info,
                                                   const FrameBlockDecoder::Stream& stream,
                                                   CpuLevel level, int64_t startBlock,
                                                   int64_t finishBlock, int* error);

    // 0; ERR_UNSUPPORTED when the input gives no reader of its own to another thread;
    // ERR_OUT_OF_MEMORY as above. Nothing is left running after a failure.
    int Start(int threads, const CAPEInfo& info, const Layout& layout);
    // Frames are taken from `first` on: the work on frames from there on is kept, the rest
    // dropped, and the free slots queued.
    void Aim(int32_t first);
    // Holds the frame once decoded (releasing any frame held before), decoding queued frames
    // meanwhile rather than waiting; null when the frame is not among those queued, which the
    // host then decodes itself.
    const Frame* Take(int32_t frame);
    // `count` blocks of the held frame from its block `offset` into `ring`, in the runs the frame
    // decoder writes (never past the block that reaches the ring's wrap point).
    void CopyHeld(CCircleBuffer& ring, int32_t offset, int32_t count) const;
    void ReleaseHeld();

  private:
    // What a worker decodes for a frame: its start (a word at a file offset and a bit in it, as
    // the frame decoder positions its reader) and its blocks. Not valid: no start to decode from.
    struct Job {
        int64_t wordStart = 0;
        uint32_t startBit = 0;
        int32_t blocks = 0;
        bool valid = false;
    };
    enum class State { Free, Queued, Busy, Done };
    struct Slot {
        State state = State::Free;
        int32_t frame = -1;
        Job job;
        Frame result;
        CCircleBuffer pcm;
        // The host no longer wants the frame being decoded; the worker gives it up.
        std::atomic<bool> dropped{false};
    };
    struct Worker {
        std::unique_ptr<WatchedInput> input;
        FrameBlockDecoder decoder;
        std::thread thread;
    };

    Job Plan(int32_t frame) const;
    void Run(Worker& worker);
    // With the lock held (and given up meanwhile): the queued slot decoded.
    void DecodeHeld(Worker& worker, Slot& slot, std::unique_lock<std::mutex>& lock);
    void Decode(Worker& worker, Slot& slot) const;
    // With the lock held.
    void Fill();
    Slot* Find(int32_t frame);
    // The first queued frame, or the last.
    Slot* NextQueued(bool last = false);
    bool AnyDroppedBusy() const;
    static void Free(Slot& slot);
    void Stop();

    const CAPEInfo* info_ = nullptr;
    Layout layout_;
    uint8_t fillByte_ = 0;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::unique_ptr<Slot[]> slots_;
    size_t slotCount_ = 0;
    // The first is the host's: it has no thread.
    std::vector<std::unique_ptr<Worker>> workers_;
    int32_t next_ = 0;
    Slot* held_ = nullptr;
    bool stopping_ = false;
};

}  // namespace audiodec
