#include "ape/decode/CAPEDecompress.h"

#include <algorithm>
#include <cstring>

#include "ape/decode/DecodedLayout.h"
#include "ape/decode/ReaderStart.h"
#include "ape/info/QueryIds.h"
#include "engine/ErrorCode.h"

namespace audiodec {

namespace {

constexpr int32_t RING_CAP_BLOCKS = DecodedLayout::RING_CAP_BLOCKS;

int32_t Clamp32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

CAPEDecompress::CAPEDecompress(int* error, std::unique_ptr<CAPEInfo> info, int64_t startBlock,
                               int64_t finishBlock, CpuLevel level)
    : info_(std::move(info)), cpuLevel_(level) {
    int dummy = 0;
    int& err = error != nullptr ? *error : dummy;
    // A refused file also makes every later call fail instead of decoding it. The result stays
    // the plain -1 callers know; the cause is kept for the exports.
    const auto refuse = [&](ErrorCode cause) {
        err = cause == ERR_BAD_ARGUMENT ? ERR_BAD_ARGUMENT : ERR_UNDEFINED;
        isInitialised_ = true;
        initError_ = err;
        cause_ = cause;
    };
    err = 0;
    if (!info_) {
        refuse(ERR_BAD_ARGUMENT);
        return;
    }
    DecodedLayout layout;
    const ErrorCode cause = DecodedLayout::Read(*info_, &layout);
    if (cause != ERR_SUCCESS) {
        refuse(cause);
        return;
    }
    format_ = layout.format;
    stream_ = layout.stream;
    blockAlign_ = stream_.blockAlign;
    blocksPerFrame_ = layout.blocksPerFrame;
    lastFrameBlocks_ = layout.lastFrameBlocks;
    frameCount_ = layout.frameCount;
    totalBlocks_ = layout.totalBlocks;
    sampleRate_ = layout.sampleRate;
    fillByte_ = layout.fillByte;
    ringBlocks_ = layout.ringBlocks;

    startBlock_ = startBlock < 0 ? 0 : std::min(startBlock, totalBlocks_);
    finishBlock_ = finishBlock < 0 ? totalBlocks_ : std::min(finishBlock, totalBlocks_);
    range_ = BlockRangeWavImage(info_.get(), startBlock_, finishBlock_);
}

CAPEDecompress::~CAPEDecompress() = default;

int CAPEDecompress::FrameBlocks(int frame) const {
    if (frame < 0 || frame >= frameCount_) {
        return -1;
    }
    return frame == frameCount_ - 1 ? lastFrameBlocks_ : blocksPerFrame_;
}

int CAPEDecompress::EnsureInitialised() {
    if (isInitialised_) {
        return initError_;
    }
    isInitialised_ = true;
    // Every frame in the ring but the oldest and a short last one has blocksPerFrame blocks.
    if (!outputRing_.Prepare(ringBlocks_ * blockAlign_, RING_CAP_BLOCKS * blockAlign_) ||
        !damagedInRing_.Prepare(static_cast<size_t>(ringBlocks_ / blocksPerFrame_) + 3)) {
        initError_ = ERR_OUT_OF_MEMORY;
        return initError_;
    }
    initError_ = frames_.Prepare(info_->IO(), stream_, cpuLevel_);
    if (initError_ == 0) {
        initError_ = workers_.Start(*info_, stream_, cpuLevel_, startBlock_, finishBlock_);
    }
    if (initError_ != 0) {
        return initError_;
    }
    // With workers this thread decodes only the odd frame a worker's cannot stand for: alone.
    if (!workers_.Running()) {
        PrepareFramePairs();
    }
    return SeekToBlock(0);
}

int CAPEDecompress::SetThreads(int threads) {
    if (threads < 0 || isInitialised_) {
        return ERR_BAD_ARGUMENT;
    }
    workers_.Ask(threads);
    return 0;
}

// Only a range of two frames or more decodes frames in pairs.
void CAPEDecompress::PrepareFramePairs() {
    if (finishBlock_ > startBlock_ &&
        (finishBlock_ - 1) / blocksPerFrame_ > startBlock_ / blocksPerFrame_) {
        partner_.Prepare(frames_, info_->IO(), int64_t{blocksPerFrame_} * blockAlign_,
                         RING_CAP_BLOCKS * blockAlign_);
    }
}

namespace {

// The classic read's destination: the blocks copied out as they are.
class CopySink final : public PcmSink {
  public:
    explicit CopySink(uint8_t* out) : out_(out) {}
    void Put(const uint8_t* pcm, int32_t bytes) override {
        std::memcpy(out_, pcm, static_cast<size_t>(bytes));
        out_ += bytes;
    }

  private:
    uint8_t* out_;
};

}  // namespace

int CAPEDecompress::ReadBlocks(uint8_t* buffer, int blocks, int* retrieved) {
    if (retrieved != nullptr) {
        *retrieved = 0;
    }
    const int r = EnsureInitialised();
    if (r != 0) {
        return r;
    }
    CopySink sink(buffer);
    int64_t got = 0;
    const int result = Deliver(buffer != nullptr ? &sink : nullptr, blocks, &got, Schedule::Ahead);
    if (retrieved != nullptr) {
        *retrieved = static_cast<int>(got);
    }
    return result;
}

int CAPEDecompress::Read(PcmSink& sink, int64_t blocks, int64_t* retrieved, Schedule schedule) {
    if (retrieved != nullptr) {
        *retrieved = 0;
    }
    const int r = EnsureInitialised();
    if (r != 0) {
        return r;
    }
    return Deliver(&sink, blocks, retrieved, schedule);
}

// A null sink drops the blocks instead of delivering them (used to skip up to a seek target).
int CAPEDecompress::Deliver(PcmSink* sink, int64_t blocks, int64_t* retrieved, Schedule schedule,
                            bool pairFrames) {
    const bool bulk = schedule == Schedule::OnDemand;
    const int64_t n = std::max<int64_t>(0, std::min(blocks, finishBlock_ - currentBlock_));
    int64_t left = n;
    int result = 0;
    while (left > 0) {
        // Decoding starts only when the ring cannot serve the request; ahead of delivery it then
        // fills the whole ring at once, so one-block reads do not pay a decoding pass each.
        if (blocksReady_ < left) {
            const int r = DecodeIntoRing(bulk ? currentBlock_ + left : finishBlock_, pairFrames);
            if (r != 0) {
                result = r;
            }
        }
        int64_t chunk = std::min<int64_t>(left, blocksReady_);
        if (chunk <= 0) {
            break;
        }
        bool endsDamage = false;
        if (bulk) {
            chunk = damagedInRing_.Clip(currentBlock_, chunk, &endsDamage);
        }
        const auto bytes = static_cast<int32_t>(chunk * blockAlign_);
        if (sink != nullptr) {
            // The run leaves the ring in at most two spans: up to its wrap, then from its start.
            const int32_t first = std::min(outputRing_.End() - outputRing_.Head(), bytes);
            sink->Put(outputRing_.Data() + outputRing_.Head(), first);
            if (bytes > first) {
                sink->Put(outputRing_.Data(), bytes - first);
            }
        }
        outputRing_.DropHead(bytes);
        const int64_t runEnd = currentBlock_ + chunk;
        damagedInRing_.Delivered(runEnd, sink != nullptr);
        blocksReady_ -= static_cast<int32_t>(chunk);
        left -= chunk;
        currentBlock_ = runEnd;
        if (endsDamage && sink != nullptr) {
            break;
        }
    }
    if (retrieved != nullptr) {
        *retrieved = n - left;
    }
    return result;
}

// Decodes as many blocks as the ring has room for, frame by frame, but opens no frame that starts
// at or past `untilBlock` (nor past the range): a ranged decoder never decodes what it will not
// deliver. With `pairFrames` the frame after each frame opened is decoded beside it where the
// range holds it.
int CAPEDecompress::DecodeIntoRing(int64_t untilBlock, bool pairFrames) {
    int want = outputRing_.FreeBytes() / blockAlign_;
    if (want <= 0) {
        return 0;
    }
    const int64_t limit = std::min(untilBlock, finishBlock_);
    do {
        const int frameBlocks = FrameBlocks(currentFrame_);
        if (frameBlocks < 0 || FrameStart(currentFrame_) >= limit) {
            break;
        }
        if (partner_.Frame() == currentFrame_) {
            const int r = MovePartnerIn(&want);
            if (r != 0) {
                return r;
            }
            continue;
        }
        const auto offset = static_cast<int>(blocksDecoded_ % blocksPerFrame_);
        const int n = std::min(frameBlocks - offset, want);
        if (offset == 0) {
            OpenFrame();
            frameBytes_ = 0;
            if (pairFrames && partner_.Enabled()) {
                OpenPartner();
            }
        }
        DecodeBlocks(offset, n);
        want -= n;
        if (offset + n >= frameBlocks) {
            const bool intact = CloseFrame();
            // A partner taken on stands where decoding goes on.
            const bool partnerTaken = partner_.Decoding() && ClosePartner();
            if (!intact) {
                outputRing_.DropTail(static_cast<int32_t>(frameBytes_));
                WriteFill(static_cast<int64_t>(frameBlocks) * blockAlign_);
                if (!partnerTaken) {
                    PositionAtFrame(currentFrame_);
                }
                lastDamagedFrame_ = currentFrame_ - 1;
                if (frameBlocks > 0) {
                    damagedInRing_.Push(lastDamagedFrame_, FrameStart(lastDamagedFrame_),
                                        frameBlocks);
                }
                // Stop here, so that the call reporting this frame reports no other.
                return ERR_BAD_CHECKSUM;
            }
        }
    } while (want > 0);
    return 0;
}

// The frame after the current one, where the seek table puts it, as a continuous decode would
// reach it after a damaged frame.
void CAPEDecompress::OpenPartner() {
    const int32_t next = currentFrame_ + 1;
    const int64_t offset = info_->FrameOffset(next);
    const int64_t first = info_->FrameOffset(0);
    if (FrameBlocks(next) >= 0 && FrameStart(next) < finishBlock_ && offset >= first) {
        partner_.Open(frames_, next, FrameBlocks(next), offset, first);
    }
}

// A frame a worker decoded from where the one reader would stand is that reader's frame; any
// other frame this thread decodes, with its reader put there first.
void CAPEDecompress::OpenFrame() {
    if (place_.Inside()) {
        place_.Replay(frames_, outputRing_, info_->FrameOffset(0), blockAlign_,
                      &blocksDecodedInAll_);
    }
    if (workers_.Running()) {
        if (workers_.Take(currentFrame_, place_.Bit())) {
            place_.Enter(place_.Bit());
            return;
        }
        int64_t word = 0;
        uint32_t bit = 0;
        if (frames_.ReaderBit() != place_.Bit() &&
            ReaderStart(info_->FrameOffset(0), place_.Bit(), &word, &bit)) {
            frames_.MoveTo(word, bit);
        }
    }
    frames_.Open();
}

// After the current frame closed: false when the partner is to be redone (and is forgotten).
bool CAPEDecompress::ClosePartner() {
    if (!partner_.Close(frames_)) {
        return false;
    }
    if (partner_.Damaged()) {
        PositionAtFrame(partner_.Frame() + 1);
    }
    place_.Enter(info_->FrameOffset(partner_.Frame()) * 8);
    return true;
}

// A closed partner's blocks (or its fill) into the ring, as far as *want allows; a damaged
// partner is reported once all its fill is in.
int CAPEDecompress::MovePartnerIn(int* want) {
    const uint8_t* source = nullptr;
    const int n = partner_.Take(*want, blockAlign_, &source);
    WriteRun(source, int64_t{n} * blockAlign_);
    place_.Run(n);
    *want -= n;
    blocksDecoded_ += n;
    if (!partner_.Done()) {
        return 0;
    }
    place_.At(frames_.ReaderBit());
    const int32_t frame = partner_.Frame();
    partner_.Forget();
    closedFrameDataEnd_ = partner_.DataEnd();
    blocksReady_ += FrameBlocks(frame);
    ++currentFrame_;
    frameBytes_ = 0;
    if (!partner_.Damaged()) {
        return 0;
    }
    lastDamagedFrame_ = frame;
    if (FrameBlocks(frame) > 0) {
        damagedInRing_.Push(frame, FrameStart(frame), FrameBlocks(frame));
    }
    return ERR_BAD_CHECKSUM;
}

void CAPEDecompress::DecodeBlocks(int offset, int count) {
    if (workers_.Held() != nullptr) {
        workers_.Copy(outputRing_, offset, count);
        place_.Run(count);
        frameBytes_ += static_cast<int64_t>(count) * blockAlign_;
        blocksDecodedInAll_ += count;
        blocksDecoded_ += count;
        return;
    }
    const int done = partner_.Decoding()
                         ? partner_.DecodeBeside(frames_, outputRing_, count, &blocksDecodedInAll_)
                         : frames_.Decode(outputRing_, count);
    frameBytes_ += static_cast<int64_t>(done) * blockAlign_;
    blocksDecodedInAll_ += count;
    if (frames_.Damaged()) {
        // The frame's planned blocks still take their room, so the accounting of the ring stays
        // that of an intact frame; the whole frame becomes fill when it closes.
        WriteFill(static_cast<int64_t>(count - done) * blockAlign_);
    }
    blocksDecoded_ += count;
}

// False when the frame is damaged.
bool CAPEDecompress::CloseFrame() {
    blocksReady_ += FrameBlocks(currentFrame_);
    ++currentFrame_;
    if (const FrameWorkerPool::Frame* held = workers_.Held()) {
        const bool intact = held->intact;
        place_.At(held->endBit);
        closedFrameDataEnd_ = held->dataEnd;
        workers_.Release();
        return intact;
    }
    const bool intact = frames_.Close();
    place_.At(frames_.ReaderBit());
    closedFrameDataEnd_ = frames_.ClosedFrameDataEnd();
    return intact;
}

// An offset before the first frame (a damaged seek table, or the end) is never loaded. A failed
// move leaves the reader where no model follows it.
int CAPEDecompress::PositionAtFrame(int frame) {
    const int64_t at = info_->FrameOffset(frame) * 8;
    int64_t word = 0;
    uint32_t bit = 0;
    if (!ReaderStart(info_->FrameOffset(0), at, &word, &bit)) {
        return ERR_READ_FAILED;
    }
    const int r = frames_.MoveTo(word, bit);
    place_.At(r == 0 ? at : -1);
    return r;
}

// Drops everything decoded ahead: delivery goes on from `block`, decoding at the start of
// `frame`.
void CAPEDecompress::Restart(int64_t block, int32_t frame) {
    // A frame this thread decoded in part leaves its reader where one reader would stand.
    if (!place_.Inside() && currentFrame_ < frameCount_ &&
        blocksDecoded_ > FrameStart(currentFrame_)) {
        place_.At(frames_.ReaderBit());
    }
    currentBlock_ = block;
    currentFrame_ = frame;
    blocksDecoded_ = FrameStart(frame);
    blocksReady_ = 0;
    frameBytes_ = 0;
    outputRing_.MakeEmpty();
    damagedInRing_.Clear();
    workers_.Aim(frame);
    partner_.Forget();
}

int CAPEDecompress::SeekToBlock(int block) {
    return SeekToBlock64(block);
}

int CAPEDecompress::SeekToBlock64(int64_t block) {
    const int r = EnsureInitialised();
    if (r != 0) {
        return r;
    }
    // Computed so that no block number overflows.
    int64_t target = block >= finishBlock_ - startBlock_ ? finishBlock_ - 1 : startBlock_ + block;
    if (target < startBlock_) {
        target = startBlock_;
    }
    const int64_t frame = target / blocksPerFrame_;
    const auto skipBlocks = static_cast<int32_t>(target % blocksPerFrame_);
    Restart(frame * blocksPerFrame_, static_cast<int32_t>(std::min<int64_t>(frame, frameCount_)));
    if (frame >= frameCount_) {
        // An empty range at the very end: nothing to load.
        currentBlock_ = target;
        return 0;
    }
    const int p = PositionAtFrame(currentFrame_);
    if (p != 0) {
        return p;
    }
    // Only the target's own frame is decoded: a seek costs no frame it does not need.
    int64_t got = 0;
    Deliver(nullptr, skipBlocks, &got, Schedule::OnDemand, false);
    return got == skipBlocks ? 0 : -1;
}

int CAPEDecompress::SeekExact(int64_t block) {
    if (block < 0 || block > finishBlock_ - startBlock_) {
        return ERR_BAD_ARGUMENT;
    }
    if (block < finishBlock_ - startBlock_) {
        return SeekToBlock64(block);
    }
    const int r = EnsureInitialised();
    if (r != 0) {
        return r;
    }
    // The end of the range: nothing more to decode until the next seek.
    Restart(finishBlock_, frameCount_);
    return 0;
}

std::optional<int32_t> CAPEDecompress::Value(int id, int64_t frame) {
    switch (id) {
        case QUERY_POSITION_BLOCKS:
            return Clamp32(currentBlock_ - startBlock_);
        case QUERY_POSITION_MS:
            return BlocksToMilliseconds(currentBlock_, sampleRate_);
        case QUERY_RANGE_BLOCKS:
            return Clamp32(finishBlock_ - startBlock_);
        case QUERY_RANGE_MS:
            return BlocksToMilliseconds(finishBlock_ - startBlock_, sampleRate_);
        case QUERY_POSITION_KBPS:
            return info_->FrameKbps(currentFrame_);
        case QUERY_RANGE_KBPS:
            return range_.Kbps();
        case QUERY_WAV_HEADER_LENGTH:
            return range_.HeaderLength();
        case QUERY_WAV_TRAILER_LENGTH:
            return range_.TrailerLength();
        default:
            return info_->Value(id, frame);
    }
}

intptr_t CAPEDecompress::QueryInfo(int id, intptr_t param1, intptr_t param2) {
    switch (id) {
        case QUERY_WAV_HEADER_DATA:
            return range_.CopyHeader(reinterpret_cast<uint8_t*>(param1), param2);
        case QUERY_WAV_TRAILER_DATA:
            return range_.CopyTrailer(reinterpret_cast<uint8_t*>(param1), param2);
        default:
            break;
    }
    if (const std::optional<int32_t> value = Value(id, param1)) {
        return *value;
    }
    return info_->QueryInfo(id, param1, param2);
}

}  // namespace audiodec
