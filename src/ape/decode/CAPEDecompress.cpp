#include "ape/decode/CAPEDecompress.h"

#include <algorithm>
#include <cstring>

#include "ape/decode/ReaderStart.h"
#include "ape/decode/ReconstructBlock.h"
#include "ape/format/ApeConstants.h"
#include "ape/info/QueryIds.h"
#include "io/ErrorCodes.h"

namespace audiodec {

namespace {

// The ring holds the largest frame plus this many blocks, so one pass always closes a frame.
constexpr int32_t RING_EXTRA_BLOCKS = 4096;
constexpr int32_t RING_CAP_BLOCKS = 64;
// Far above any frame an encoder writes (294,912 blocks of 6 bytes is under 2 MiB); a header
// asking for more than 32 MiB of PCM a frame is refused instead of allocating it.
constexpr int64_t MAX_RING_BYTES = int64_t{1} << 25;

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
    const APEStreamInfo& facts = info_->Facts();
    stream_.version = facts.fileVersion;
    if (!info_->Ready() || stream_.version < APE_OLDEST_DECODED_VERSION) {
        refuse(info_->Ready() ? ERR_UNSUPPORTED : ERR_BAD_INPUT_FILE);
        return;
    }
    format_ = info_->Format();
    blockAlign_ = facts.blockAlign;
    stream_.blockAlign = blockAlign_;
    stream_.compressionLevel = facts.compressionLevel;
    blocksPerFrame_ = facts.blocksPerFrame;
    lastFrameBlocks_ = facts.lastFrameBlocks;
    frameCount_ = facts.frameCount;
    totalBlocks_ = facts.blockCount;
    sampleRate_ = facts.sampleRate;
    fillByte_ = facts.bitsPerSample == 8 ? 127 : 0;
    stream_.stereo = format_.channels == 2;
    stream_.layout = LayoutOf(format_);

    // Headers the decoder could only divide by zero on, or read past the seek table for, are
    // damaged; a rate of 0 Hz, which no host can play, too. A format it cannot write is refused
    // as one it does not serve. Either is refused here rather than decoded into garbage.
    if (format_.channels <= 0 || format_.bitsPerSample <= 0 || blocksPerFrame_ <= 0 ||
        frameCount_ < 0 || lastFrameBlocks_ < 0 || lastFrameBlocks_ > blocksPerFrame_ ||
        frameCount_ > facts.seekEntryCount || sampleRate_ <= 0) {
        refuse(ERR_DAMAGED);
        return;
    }
    const bool writable = stream_.layout != BlockLayout::None && blockAlign_ > 0 &&
                          format_.bitsPerSample == 8 * (blockAlign_ / format_.channels);
    if (!writable) {
        refuse(ERR_UNSUPPORTED);
        return;
    }
    const int32_t largestFrame = frameCount_ > 1 ? blocksPerFrame_ : lastFrameBlocks_;
    const int64_t ringBytes =
        (static_cast<int64_t>(largestFrame) + RING_EXTRA_BLOCKS + RING_CAP_BLOCKS) * blockAlign_ +
        1;
    if (ringBytes > MAX_RING_BYTES) {
        refuse(ERR_TOO_LARGE);
        return;
    }
    ringBlocks_ = largestFrame + RING_EXTRA_BLOCKS;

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
    if (initError_ == 0 && threads_ > 1) {
        workers_ = FrameWorkerPool::Create(threads_, *info_, stream_, cpuLevel_, startBlock_,
                                           finishBlock_, &initError_);
    }
    if (initError_ != 0) {
        return initError_;
    }
    // With workers this thread decodes only the odd frame a worker's cannot stand for: alone.
    if (!workers_) {
        PrepareFramePairs();
    }
    return SeekToBlock(0);
}

int CAPEDecompress::SetThreads(int threads) {
    if (threads < 0 || isInitialised_) {
        return ERR_BAD_ARGUMENT;
    }
    threads_ = std::min(threads, MAX_THREADS);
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

// An OnDemand run that reaches the end of the oldest damaged frame in the ring ends there.
int64_t CAPEDecompress::ClipToDamage(int64_t chunk, bool* endsDamage) {
    *endsDamage = false;
    if (damagedInRing_.Empty()) {
        return chunk;
    }
    const int32_t frame = damagedInRing_.Front();
    const int64_t start = FrameStart(frame);
    const int64_t end = start + FrameBlocks(frame);
    if (currentBlock_ + chunk >= end && end > currentBlock_) {
        *endsDamage = true;
        return end - currentBlock_;
    }
    return chunk;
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
            chunk = ClipToDamage(chunk, &endsDamage);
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
        // Count the damaged frames whose fill this run reaches; forget those it finished.
        const int64_t runEnd = currentBlock_ + chunk;
        while (!damagedInRing_.Empty()) {
            const int32_t frame = damagedInRing_.Front();
            const int64_t start = FrameStart(frame);
            if (start >= runEnd) {
                break;
            }
            if (sink != nullptr && !frontDamageCounted_) {
                ++damagedDelivered_;
                lastDeliveredDamage_ = frame;
                frontDamageCounted_ = true;
            }
            if (start + FrameBlocks(frame) > runEnd) {
                break;
            }
            damagedInRing_.Pop();
            frontDamageCounted_ = false;
        }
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
                    damagedInRing_.Push(lastDamagedFrame_);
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
    heldFrame_ = nullptr;
    if (workers_) {
        const FrameWorkerPool::Frame* frame = workers_->Take(currentFrame_);
        if (frame != nullptr && frame->exact && frame->startBit == readerBit_) {
            heldFrame_ = frame;
            ++framesFromWorkers_;
            return;
        }
        workers_->ReleaseHeld();
        int64_t word = 0;
        uint32_t bit = 0;
        if (frames_.ReaderBit() != readerBit_ &&
            ReaderStart(info_->FrameOffset(0), readerBit_, &word, &bit)) {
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
    return true;
}

// A closed partner's blocks (or its fill) into the ring, as far as *want allows; a damaged
// partner is reported once all its fill is in.
int CAPEDecompress::MovePartnerIn(int* want) {
    const uint8_t* source = nullptr;
    const int n = partner_.Take(*want, blockAlign_, &source);
    WriteRun(source, int64_t{n} * blockAlign_);
    *want -= n;
    blocksDecoded_ += n;
    if (!partner_.Done()) {
        return 0;
    }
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
        damagedInRing_.Push(frame);
    }
    return ERR_BAD_CHECKSUM;
}

void CAPEDecompress::DecodeBlocks(int offset, int count) {
    if (heldFrame_ != nullptr) {
        workers_->CopyHeld(outputRing_, offset, count);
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
    if (heldFrame_ != nullptr) {
        const bool intact = heldFrame_->intact;
        readerBit_ = heldFrame_->endBit;
        closedFrameDataEnd_ = heldFrame_->dataEnd;
        heldFrame_ = nullptr;
        workers_->ReleaseHeld();
        return intact;
    }
    const bool intact = frames_.Close();
    readerBit_ = frames_.ReaderBit();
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
    readerBit_ = r == 0 ? at : -1;
    return r;
}

// Drops everything decoded ahead: delivery goes on from `block`, decoding at the start of
// `frame`.
void CAPEDecompress::Restart(int64_t block, int32_t frame) {
    currentBlock_ = block;
    currentFrame_ = frame;
    blocksDecoded_ = FrameStart(frame);
    blocksReady_ = 0;
    frameBytes_ = 0;
    outputRing_.MakeEmpty();
    damagedInRing_.Clear();
    frontDamageCounted_ = false;
    heldFrame_ = nullptr;
    if (workers_) {
        workers_->Aim(frame);
    }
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
