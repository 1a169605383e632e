#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "ape/decode/BlockRangeWavImage.h"
#include "ape/decode/CCircleBuffer.h"
#include "ape/decode/DamagedFrameQueue.h"
#include "ape/decode/FrameBlockDecoder.h"
#include "ape/decode/FramePartner.h"
#include "ape/decode/IAPEDecompress.h"
#include "ape/decode/OneReaderPlace.h"
#include "ape/decode/PcmSink.h"
#include "ape/decode/WorkerFrames.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/format/ApeConstants.h"
#include "ape/format/PcmFormat.h"
#include "ape/info/CAPEInfo.h"
#include "engine/ErrorCode.h"

namespace audiodec {

// The frame decoder: decodes a range of blocks of an analysed file (by default all of it) ahead
// into a ring, frame by frame, checks every frame's CRC and replaces damaged frames by fill. It
// never decodes a frame that starts past its range. Block positions are 64-bit.
class CAPEDecompress final : public IAPEDecompress {
  public:
    // Takes `info` over whatever happens. error: 0, or -1 for a file this decoder cannot decode
    // (below version 3930, no channels or sample bytes, a format it cannot write, a header whose
    // frames do not fit the seek table or in memory, a sample rate above 2^31 - 1). start/finish
    // -1: the whole file.
    CAPEDecompress(int* error, std::unique_ptr<CAPEInfo> info, int64_t startBlock = -1,
                   int64_t finishBlock = -1, CpuLevel level = DetectCpuLevel());
    ~CAPEDecompress() override;

    // Before the first read or seek: whole frames are decoded ahead on this many worker threads
    // (0 or 1: none; at most MAX_THREADS) while reads take the frames before them. Every result
    // stays that of one thread. An input that gives no reader to another thread (the host's
    // callbacks) is decoded on the calling thread alone. 0, or ERR_BAD_ARGUMENT for a negative
    // count or once decoding has begun.
    int SetThreads(int threads);
    static constexpr int MAX_THREADS = WorkerFrames::MAX_THREADS;

    // How far a read decodes: Ahead as far as the ring has room (the classic one-block read,
    // which reports a damaged frame in the call that checked it, ahead of its fill), or only the
    // frames the request reaches (OnDemand, the bulk read). Either decodes the frame after each
    // frame it opens beside it, where the range holds that frame.
    enum class Schedule { Ahead, OnDemand };

    // The classic read: copies, decoding Ahead.
    int ReadBlocks(uint8_t* buffer, int blocks, int* retrieved) override;
    // The classic read of one block in its most common case, without the general read's work:
    // copies the next block into `out` when it is ready in the ring and no damaged frame's fill
    // is there; false (nothing done) otherwise, for ReadBlocks to serve.
    bool TakeReadyBlock(uint8_t* out) {
        if (blocksReady_ <= 0 || !damagedInRing_.Empty() || currentBlock_ >= finishBlock_) {
            return false;
        }
        // Blocks never straddle the ring's end: it wraps after whole blocks.
        std::memcpy(out, outputRing_.Data() + outputRing_.Head(), static_cast<size_t>(blockAlign_));
        outputRing_.DropHeld(blockAlign_);
        --blocksReady_;
        ++currentBlock_;
        return true;
    }
    // Hands up to `blocks` blocks to `sink` in long runs straight from the ring. An OnDemand read
    // ends after the last block of a damaged frame's fill, so it delivers the fill of at most one
    // damaged frame (DamagedFramesDelivered and LastDeliveredDamage name it). 0, ERR_BAD_CHECKSUM
    // when a frame checked in this call was damaged, or an initialisation error.
    int Read(PcmSink& sink, int64_t blocks, int64_t* retrieved,
             Schedule schedule = Schedule::OnDemand);
    // Classic: clamped into the range (a target past it lands on its last block).
    int SeekToBlock(int block) override;
    int SeekToBlock64(int64_t block);
    // Exactly `block` of the range (0 to its length, the length being the end): 0,
    // ERR_BAD_ARGUMENT outside that, or the errors of SeekToBlock.
    int SeekExact(int64_t block);
    intptr_t QueryInfo(int id, intptr_t param1 = 0, intptr_t param2 = 0) override;

    CAPEInfo* Info() const { return info_.get(); }
    // The PCM the decoder delivers.
    const PcmFormat& Format() const { return format_; }
    // The numeric queries: the decoder's own ids 2000 to 2005, the ranged WAV lengths, and the
    // stream's values (CAPEInfo::Value); nothing for an id that carries an address. Positions
    // are clamped into the 32-bit results.
    std::optional<int32_t> Value(int id, int64_t frame = 0);
    // The next block delivered and the blocks of the range, counted from the range's start.
    int64_t Position() const { return currentBlock_ - startBlock_; }
    int64_t RangeBlocks() const { return finishBlock_ - startBlock_; }
    // The WAV file the decoder's range makes: the stored header and trailer for the whole file,
    // a canonical header and no trailer for a part of it. As CAPEInfo's copies.
    int32_t WavHeaderLength() const { return range_.HeaderLength(); }
    int32_t WavTrailerLength() const { return range_.TrailerLength(); }
    int CopyWavHeader(uint8_t* destination, int64_t capacity) const {
        return range_.CopyHeader(destination, capacity);
    }
    int CopyWavTrailer(uint8_t* destination, int64_t capacity) {
        return range_.CopyTrailer(destination, capacity);
    }
    // The frame whose failed check was reported last (-1: none yet). A pass of decoding ahead
    // stops after a damaged frame, so a one-block read reports at most one.
    int LastDamagedFrame() const { return lastDamagedFrame_; }
    // Damaged frames whose fill has begun to be delivered (by either read), and the latest of
    // them (-1: none yet).
    int64_t DamagedFramesDelivered() const { return damagedInRing_.DeliveredCount(); }
    int32_t LastDeliveredDamage() const { return damagedInRing_.LastDelivered(); }
    // Frames that became fill because the input failed to deliver their bytes (a read or seek
    // of the file failed while they were decoded); each is a damaged frame too.
    int64_t FramesLostToInput() const { return frames_.FramesLostToInput(); }
    // Blocks decoded into the ring since construction, fill included: what decoding cost.
    int64_t BlocksDecodedInAll() const { return blocksDecodedInAll_; }
    // The file offset just past the data of the frame whose blocks entered the ring last (-1:
    // none yet), in whole words from the first frame's: for the last frame, where the audio
    // data ends.
    int64_t ClosedFrameDataEnd() const { return closedFrameDataEnd_; }
    // Frames delivered as the worker threads decoded them (the others this thread decoded).
    int64_t FramesFromWorkers() const { return workers_.Taken(); }
    // Why the constructor refused the file (ERR_UNSUPPORTED for a version or layout this decoder
    // does not serve, ERR_DAMAGED for a header that contradicts itself, ERR_TOO_LARGE for
    // frames beyond the ring's limit); 0 otherwise.
    ErrorCode Cause() const { return cause_; }

  private:
    int EnsureInitialised();
    void PrepareFramePairs();
    int DecodeIntoRing(int64_t untilBlock, bool pairFrames);
    void OpenFrame();
    void DecodeBlocks(int offset, int count);
    bool CloseFrame();
    void OpenPartner();
    bool ClosePartner();
    int MovePartnerIn(int* want);
    int PositionAtFrame(int frame);
    void Restart(int64_t block, int32_t frame);
    int Deliver(PcmSink* sink, int64_t blocks, int64_t* retrieved, Schedule schedule,
                bool pairFrames = true);
    int64_t FrameStart(int32_t frame) const { return int64_t{frame} * blocksPerFrame_; }
    int FrameBlocks(int frame) const;
    // Whole blocks into the ring: copies of `source`, or fill for null.
    void WriteRun(const uint8_t* source, int64_t bytes) {
        outputRing_.WriteBlocks(source, fillByte_, bytes, blockAlign_);
        frameBytes_ += bytes;
    }
    void WriteFill(int64_t bytes) { WriteRun(nullptr, bytes); }

    std::unique_ptr<CAPEInfo> info_;
    FrameBlockDecoder frames_;
    FrameBlockDecoder::Stream stream_;
    CCircleBuffer outputRing_;
    DamagedFrameQueue damagedInRing_;
    // Frames are decoded in pairs where the input lets a second reader seek on its own and the
    // memory for one more frame was there.
    FramePartner partner_;

    CpuLevel cpuLevel_;
    int32_t blocksPerFrame_ = 0;
    int32_t lastFrameBlocks_ = 0;
    int32_t frameCount_ = 0;
    int64_t totalBlocks_ = 0;
    int32_t sampleRate_ = 0;
    uint8_t fillByte_ = 0;

    int32_t blockAlign_ = 0;
    int32_t currentFrame_ = 0;
    int64_t startBlock_ = 0;
    int64_t finishBlock_ = 0;
    int64_t currentBlock_ = 0;
    BlockRangeWavImage range_;
    bool isInitialised_ = false;
    int initError_ = 0;
    ErrorCode cause_ = ERR_SUCCESS;
    PcmFormat format_;
    int32_t lastDamagedFrame_ = -1;
    int64_t blocksDecoded_ = 0;
    int32_t blocksReady_ = 0;
    int64_t frameBytes_ = 0;
    int32_t ringBlocks_ = 0;
    int64_t blocksDecodedInAll_ = 0;
    int64_t closedFrameDataEnd_ = -1;

    // Where one reader decoding every frame in turn stands: a frame a worker decoded from there
    // is that reader's frame.
    OneReaderPlace place_;
    // Last, so that its threads end before anything else goes.
    WorkerFrames workers_;
};

}  // namespace audiodec
