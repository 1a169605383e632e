/*
 * Hands frames decoded by a worker pool to one consumer, holding at most one at a time. Ask comes
 * before Start, which creates the pool only for more than one thread; Take and Release dereference
 * the pool, so they need Running() to be true, while Aim also works without one.
 */
#include "ape/decode/WorkerFrames.h"

#include <algorithm>

namespace audiodec {

void WorkerFrames::Ask(int threads) {
    threads_ = std::min(threads, MAX_THREADS);
}

int WorkerFrames::Start(const CAPEInfo& info, const StreamLayout& stream, CpuLevel level,
                        int64_t startBlock, int64_t finishBlock) {
    int error = 0;
    if (threads_ > 1) {
        pool_ =
            FrameWorkerPool::Create(threads_, info, stream, level, startBlock, finishBlock, &error);
    }
    return error;
}

bool WorkerFrames::Take(int32_t frame, int64_t startBit) {
    held_ = nullptr;
    const FrameWorkerPool::Frame* decoded = pool_->Take(frame);
    if (decoded != nullptr && decoded->exact && decoded->startBit == startBit) {
        held_ = decoded;
        ++taken_;
        return true;
    }
    // A frame that is inexact or starts at another bit is given back at once, since the caller
    // will not hold it.
    pool_->ReleaseHeld();
    return false;
}

void WorkerFrames::Release() {
    held_ = nullptr;
    pool_->ReleaseHeld();
}

void WorkerFrames::Aim(int32_t frame) {
    held_ = nullptr;
    if (pool_) {
        pool_->Aim(frame);
    }
}

}  // namespace audiodec
