#pragma once

#include <cstdint>
#include <memory>

#include "ape/decode/CCircleBuffer.h"
#include "ape/decode/FrameStream.h"
#include "ape/decode/FrameWorkerPool.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/info/CAPEInfo.h"

namespace audiodec {

// The worker threads' frames as the frame decoder (CAPEDecompress) takes them: one at a time, in
// order, each only where a worker decoded it as one reader decoding every frame in turn would
// have (from the bit where that reader stands, and exactly); the frame decoder decodes any other
// itself. The threads start with its first read or seek and end before this goes.
class WorkerFrames {
  public:
    static constexpr int MAX_THREADS = 64;

    // Before decoding begins: 0 or 1 for none, more than MAX_THREADS count as MAX_THREADS.
    void Ask(int threads);
    // 0, or ERR_OUT_OF_MEMORY when the threads asked for cannot start. None start where they
    // are of no use or the input gives no reader of its own to another thread.
    int Start(const CAPEInfo& info, const StreamLayout& stream, CpuLevel level, int64_t startBlock,
              int64_t finishBlock);
    bool Running() const { return pool_ != nullptr; }

    // Holds `frame` when a worker decoded it exactly from `startBit`; false (and nothing held)
    // otherwise.
    bool Take(int32_t frame, int64_t startBit);
    const FrameWorkerPool::Frame* Held() const { return held_; }
    // `count` of the held frame's blocks from its block `offset` into `ring`.
    void Copy(CCircleBuffer& ring, int32_t offset, int32_t count) const {
        pool_->CopyHeld(ring, offset, count);
    }
    void Release();
    // After a seek: frames are taken from `frame` on.
    void Aim(int32_t frame);
    // Frames taken so far.
    int64_t Taken() const { return taken_; }

  private:
    int threads_ = 0;
    const FrameWorkerPool::Frame* held_ = nullptr;
    int64_t taken_ = 0;
    std::unique_ptr<FrameWorkerPool> pool_;
};

}  // namespace audiodec
