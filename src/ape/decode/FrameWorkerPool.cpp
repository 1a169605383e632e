#include "ape/decode/FrameWorkerPool.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "ape/decode/ReaderStart.h"
#include "engine/ErrorCode.h"

namespace audiodec {

namespace {

// A worker looks between runs of this many blocks whether its frame is still wanted.
constexpr int32_t PIECE_BLOCKS = 4096;
// The reader fails a frame for running out of data only once it stands 512 bits past the end of
// the file, wherever its window lies; short of that what it decodes is the file's bits and
// zeros, the same for every reader. A frame whose reader ended within this many bits past the
// end (leaving room for the step back at the end of a frame) is therefore decoded exactly.
constexpr int64_t END_MARGIN_BITS = 256;

}  // namespace

FrameWorkerPool::~FrameWorkerPool() {
    Stop();
}

std::unique_ptr<FrameWorkerPool> FrameWorkerPool::Create(int threads, const CAPEInfo& info,
                                                         const FrameBlockDecoder::Stream& stream,
                                                         CpuLevel level, int64_t startBlock,
                                                         int64_t finishBlock, int* error) {
    *error = 0;
    const APEStreamInfo& facts = info.Facts();
    const int64_t perFrame = facts.blocksPerFrame;
    const int64_t endFrame =
        std::clamp<int64_t>((finishBlock + perFrame - 1) / perFrame, 0, facts.frameCount);
    const int64_t frames = endFrame - startBlock / perFrame;
    const auto workers = static_cast<int>(std::min<int64_t>(threads, frames));
    if (workers <= 1) {
        return nullptr;
    }
    try {
        auto pool = std::make_unique<FrameWorkerPool>();
        const int r = pool->Start(workers, info, {stream, level, static_cast<int32_t>(endFrame)});
        if (r == 0) {
            return pool;
        }
        *error = r == ERR_UNSUPPORTED ? 0 : r;
    } catch (const std::bad_alloc&) {
        *error = ERR_OUT_OF_MEMORY;
    }
    return nullptr;
}

int FrameWorkerPool::Start(int threads, const CAPEInfo& info, const Layout& layout) {
    info_ = &info;
    layout_ = layout;
    const APEStreamInfo& facts = info.Facts();
    fillByte_ = facts.bitsPerSample == 8 ? 127 : 0;
    const int32_t largest = facts.frameCount > 1 ? facts.blocksPerFrame : facts.lastFrameBlocks;
    CIO& input = *info.IO();
    int result = 0;
    try {
        // Two more than two a thread: a worker that ends a frame while the host still copies the
        // frames before finds the next one queued.
        const size_t count = static_cast<size_t>(threads) * 2 + 2;
        slots_ = std::make_unique<Slot[]>(count);
        slotCount_ = count;
        const int64_t bytes = int64_t{largest} * layout.stream.blockAlign;
        for (size_t i = 0; i < slotCount_ && result == 0; ++i) {
            if (bytes > INT32_MAX || !slots_[i].pcm.Prepare(static_cast<int32_t>(bytes), 0)) {
                result = ERR_OUT_OF_MEMORY;
            }
        }
        // One more decoder than threads: the host's, for the frames it decodes while it waits.
        workers_.reserve(static_cast<size_t>(threads) + 1);
        for (int t = 0; t <= threads && result == 0; ++t) {
            auto worker = std::make_unique<Worker>();
            std::unique_ptr<CIO> cursor = input.OpenCursor();
            if (!cursor) {
                result = ERR_UNSUPPORTED;
                break;
            }
            worker->input = std::make_unique<WatchedInput>(std::move(cursor));
            result = worker->decoder.Prepare(worker->input.get(), layout.stream, layout.level);
            workers_.push_back(std::move(worker));
        }
        // Every buffer is in place before the first thread runs.
        for (size_t t = 1; t < workers_.size() && result == 0; ++t) {
            Worker* worker = workers_[t].get();
            worker->thread = std::thread([this, worker] { Run(*worker); });
        }
    } catch (const std::bad_alloc&) {
        result = ERR_OUT_OF_MEMORY;
    } catch (const std::system_error&) {
        // A thread the system would not start.
        result = ERR_OUT_OF_MEMORY;
    }
    if (result != 0) {
        Stop();
        workers_.clear();
        slots_.reset();
        slotCount_ = 0;
    }
    return result;
}

void FrameWorkerPool::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (size_t i = 0; i < slotCount_; ++i) {
            slots_[i].dropped = true;
        }
    }
    work_.notify_all();
    for (const auto& worker : workers_) {
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
    }
}

void FrameWorkerPool::Run(Worker& worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Slot* slot = nullptr;
        work_.wait(lock, [&] { return stopping_ || (slot = NextQueued()) != nullptr; });
        if (stopping_) {
            return;
        }
        DecodeHeld(worker, *slot, lock);
    }
}

void FrameWorkerPool::DecodeHeld(Worker& worker, Slot& slot, std::unique_lock<std::mutex>& lock) {
    slot.state = State::Busy;
    lock.unlock();
    Decode(worker, slot);
    lock.lock();
    if (slot.dropped) {
        Free(slot);
    } else {
        slot.state = State::Done;
    }
    done_.notify_one();
}

void FrameWorkerPool::Decode(Worker& worker, Slot& slot) const {
    const Job& job = slot.job;
    FrameBlockDecoder& decoder = worker.decoder;
    const int64_t lostBefore = decoder.FramesLostToInput();
    slot.pcm.MakeEmpty();
    uint8_t* const pcm = slot.pcm.WritePointer();
    // Read anew, so that nothing of the frames before (the zeros a failed read left in the
    // window) is taken for this frame's bytes.
    decoder.LoadAt(job.wordStart, job.startBit);
    decoder.Open();
    for (int32_t at = 0; at < job.blocks; at += PIECE_BLOCKS) {
        if (slot.dropped.load(std::memory_order_relaxed)) {
            return;
        }
        decoder.Decode(slot.pcm, std::min(PIECE_BLOCKS, job.blocks - at));
    }
    Frame& r = slot.result;
    r.intact = decoder.Close();
    r.startBit = job.wordStart * 8 + int64_t{job.startBit};
    r.endBit = decoder.ReaderBit();
    r.dataEnd = decoder.ClosedFrameDataEnd();
    const int64_t end = worker.input->EndSeen();
    r.exact = decoder.FramesLostToInput() == lostBefore &&
              (end == INT64_MAX || r.endBit <= end * 8 + END_MARGIN_BITS);
    if (!r.intact) {
        // A damaged frame is delivered as fill; its slot holds that too.
        const int32_t align = layout_.stream.blockAlign;
        std::memset(pcm, fillByte_, static_cast<size_t>(job.blocks) * static_cast<size_t>(align));
    }
}

FrameWorkerPool::Job FrameWorkerPool::Plan(int32_t frame) const {
    Job job;
    job.blocks = info_->FrameBlocks(frame);
    // An entry before the first frame (a damaged seek table) is no start.
    const int64_t at = info_->FrameOffset(frame) * 8;
    job.valid =
        job.blocks >= 0 && ReaderStart(info_->FrameOffset(0), at, &job.wordStart, &job.startBit);
    return job;
}

FrameWorkerPool::Slot* FrameWorkerPool::NextQueued(bool last) {
    Slot* best = nullptr;
    for (size_t i = 0; i < slotCount_; ++i) {
        Slot& s = slots_[i];
        if (s.state == State::Queued && !s.dropped &&
            (best == nullptr || (last ? s.frame > best->frame : s.frame < best->frame))) {
            best = &s;
        }
    }
    return best;
}

FrameWorkerPool::Slot* FrameWorkerPool::Find(int32_t frame) {
    for (size_t i = 0; i < slotCount_; ++i) {
        Slot& s = slots_[i];
        if (s.state != State::Free && !s.dropped && s.frame == frame) {
            return &s;
        }
    }
    return nullptr;
}

bool FrameWorkerPool::AnyDroppedBusy() const {
    for (size_t i = 0; i < slotCount_; ++i) {
        if (slots_[i].state == State::Busy && slots_[i].dropped) {
            return true;
        }
    }
    return false;
}

void FrameWorkerPool::Free(Slot& slot) {
    slot.state = State::Free;
    slot.frame = -1;
    slot.dropped = false;
}

void FrameWorkerPool::Fill() {
    for (size_t i = 0; i < slotCount_ && next_ < layout_.endFrame; ++i) {
        Slot& s = slots_[i];
        if (s.state != State::Free) {
            continue;
        }
        s.frame = next_++;
        s.job = Plan(s.frame);
        if (s.job.valid) {
            s.state = State::Queued;
            work_.notify_one();
        } else {
            s.result = Frame{};
            s.state = State::Done;
        }
    }
}

void FrameWorkerPool::Aim(int32_t first) {
    if (!slots_) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (held_ != nullptr) {
        Free(*held_);
        held_ = nullptr;
    }
    const bool keep = Find(first) != nullptr;
    for (size_t i = 0; i < slotCount_; ++i) {
        Slot& s = slots_[i];
        if (s.state == State::Free || (keep && s.frame >= first)) {
            continue;
        }
        if (s.state == State::Busy) {
            s.dropped = true;
        } else {
            Free(s);
        }
    }
    if (!keep) {
        next_ = first;
    }
    Fill();
}

const FrameWorkerPool::Frame* FrameWorkerPool::Take(int32_t frame) {
    if (!slots_) {
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_ != nullptr) {
        Free(*held_);
        held_ = nullptr;
    }
    for (;;) {
        Fill();
        Slot* s = Find(frame);
        if (s == nullptr && !(frame == next_ && AnyDroppedBusy())) {
            return nullptr;
        }
        if (s != nullptr && s->state == State::Done) {
            held_ = s;
            return &s->result;
        }
        // Rather than wait, this thread decodes the last frame no worker has begun: the one it
        // needs latest, so that its own frame never holds up the frames before.
        if (Slot* queued = NextQueued(true)) {
            DecodeHeld(*workers_.front(), *queued, lock);
            continue;
        }
        // A worker ends the frame, or gives up a dropped one and frees a slot for it.
        done_.wait(lock);
    }
}

void FrameWorkerPool::CopyHeld(CCircleBuffer& ring, int32_t offset, int32_t count) const {
    const int32_t align = layout_.stream.blockAlign;
    const uint8_t* from = held_->pcm.Data() + int64_t{offset} * align;
    for (int32_t i = 0; i < count;) {
        const int32_t toWrap = ring.WrapPoint() - ring.Tail();
        const int32_t m = std::min(count - i, std::max(1, (toWrap + align - 1) / align));
        std::memcpy(ring.WritePointer(), from + int64_t{i} * align,
                    static_cast<size_t>(m) * static_cast<size_t>(align));
        ring.CommitWrite(m * align);
        i += m;
    }
}

void FrameWorkerPool::ReleaseHeld() {
    if (!slots_) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (held_ != nullptr) {
        Free(*held_);
        held_ = nullptr;
    }
    Fill();
}

}  // namespace audiodec
