#pragma once

#include <cstdint>
#include <memory>

#include "ape/decode/CCircleBuffer.h"
#include "ape/decode/CUnBitArray.h"
#include "ape/decode/CpuLevel.h"
#include "ape/decode/IAPEDecompress.h"
#include "ape/decode/IPredictorDecompress.h"
#include "ape/decode/ReconstructBlock.h"
#include "ape/info/CAPEInfo.h"
#include "audiodec.h"

namespace audiodec {

// Special codes of a frame.
inline constexpr uint32_t FRAME_X_SILENT = 1;
inline constexpr uint32_t FRAME_Y_SILENT = 2;
inline constexpr uint32_t FRAME_X_ONLY = 4;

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
    // The frame whose failed check was reported last (-1: none yet). A pass of decoding ahead
    // stops after a damaged frame, so a one-block read reports at most one.
    int LastDamagedFrame() const { return lastDamagedFrame_; }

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
    intptr_t RangeKbps();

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
    WAVEFORMATEX waveFormat_{};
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
