#pragma once

#include <cstdint>
#include <memory>

#include "ape/decode/CCircleBuffer.h"
#include "ape/decode/CUnBitArray.h"
#include "ape/decode/CpuLevel.h"
#include "ape/decode/IAPEDecompress.h"
#include "ape/decode/IPredictorDecompress.h"
#include "ape/decode/ReconstructBlock.h"
#include "ape/format/ApeConstants.h"
#include "ape/format/PcmFormat.h"
#include "ape/info/CAPEInfo.h"
#include "io/ErrorCodes.h"

namespace audiodec {

// The frame decoder: decodes a range of blocks of an analysed file (by default all of it) ahead
// into a ring, frame by frame, checks every frame's CRC and replaces damaged frames by fill.
class CAPEDecompress final : public IAPEDecompress {
  public:
    // Takes `info` over whatever happens. error: 0, or -1 for a file this decoder cannot decode
    // (below version 3930, no channels or sample bytes, a format it cannot write, a header whose
    // frames do not fit the seek table or in memory, a sample rate above 2^31 - 1). start/finish
    // -1: the whole file.
    CAPEDecompress(int* error, std::unique_ptr<CAPEInfo> info, int startBlock = -1,
                   int finishBlock = -1, CpuLevel level = DetectCpuLevel());
    ~CAPEDecompress() override;

    int ReadBlocks(uint8_t* buffer, int blocks, int* retrieved) override;
    int SeekToBlock(int block) override;
    intptr_t QueryInfo(int id, intptr_t param1 = 0, intptr_t param2 = 0) override;

    CAPEInfo* Info() const { return info_.get(); }
    // The PCM the decoder delivers.
    const PcmFormat& Format() const { return format_; }
    // The numeric queries: the decoder's own ids 2000 to 2005, the ranged WAV lengths, and the
    // stream's values (CAPEInfo::Value); nothing for an id that carries an address.
    std::optional<int32_t> Value(int id, int64_t frame = 0);
    // The WAV file the decoder's range makes: the stored header and trailer for the whole file,
    // a canonical header and no trailer for a part of it. As CAPEInfo's copies.
    int32_t WavHeaderLength() const;
    int32_t WavTrailerLength() const;
    int CopyWavHeader(uint8_t* destination, int64_t capacity) const;
    int CopyWavTrailer(uint8_t* destination, int64_t capacity);
    // The frame whose failed check was reported last (-1: none yet). A pass of decoding ahead
    // stops after a damaged frame, so a one-block read reports at most one.
    int LastDamagedFrame() const { return lastDamagedFrame_; }
    // Why the constructor refused the file (ERR_UNSUPPORTED for a version or layout this decoder
    // does not serve, ERR_BAD_INPUT_FILE for a header it cannot make sense of); 0 otherwise.
    ErrorCode Cause() const { return cause_; }

  private:
    int EnsureInitialised();
    int DecodeIntoRing();
    void OpenFrame();
    void DecodeBlocks(int count);
    template <class Predictor>
    int DecodeRun(int count);
    void CloseFrame();
    int PositionAtFrame(int frame);
    int Deliver(uint8_t* buffer, int blocks, int* retrieved);
    int FrameBlocks(int frame) const;
    void WriteFill(int64_t bytes);
    int32_t RangeKbps();

    std::unique_ptr<CAPEInfo> info_;
    std::unique_ptr<CUnBitArray> bitReader_;
    std::unique_ptr<IPredictorDecompress> predictorX_;
    std::unique_ptr<IPredictorDecompress> predictorY_;
    CCircleBuffer outputRing_;

    CpuLevel cpuLevel_;
    int32_t version_ = 0;
    int32_t compressionLevel_ = 0;
    int32_t blocksPerFrame_ = 0;
    int32_t lastFrameBlocks_ = 0;
    int32_t frameCount_ = 0;
    int32_t totalBlocks_ = 0;
    int32_t sampleRate_ = 0;
    uint8_t fillByte_ = 0;
    bool stereo_ = false;
    BlockLayout layout_ = BlockLayout::None;

    int32_t blockAlign_ = 0;
    int32_t currentFrame_ = 0;
    int32_t startBlock_ = 0;
    int32_t finishBlock_ = 0;
    int32_t currentBlock_ = 0;
    bool isRanged_ = false;
    bool isInitialised_ = false;
    int initError_ = 0;
    ErrorCode cause_ = ERR_SUCCESS;
    PcmFormat format_;
    uint32_t crc_ = 0;
    uint32_t storedCrc_ = 0;
    uint32_t specialCodes_ = 0;
    ResidualCoderState coderStateX_;
    ResidualCoderState coderStateY_;
    int32_t lastX_ = 0;
    bool frameCorrupt_ = false;
    int32_t lastDamagedFrame_ = -1;
    int32_t blocksDecoded_ = 0;
    int32_t blocksReady_ = 0;
    int64_t frameBytes_ = 0;
    int32_t ringBlocks_ = 0;
};

}  // namespace audiodec
