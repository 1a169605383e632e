#pragma once

#include <cstdint>
#include <memory>

#include "ape/decode/CUnBitArrayBase.h"
#include "ape/format/ApeConstants.h"

namespace audiodec {

// Per-channel adaptive state of the residual code, reset at the start of every frame.
struct ResidualCoderState {
    uint32_t k = RESIDUAL_START_K;
    uint32_t runningSum = RESIDUAL_START_SUM;
};

// A run of blocks' residuals in the order a frame codes them: first[i], then second[i] where a
// second channel is coded, block by block.
struct ResidualRun {
    ResidualCoderState* firstState = nullptr;
    int32_t* first = nullptr;
    ResidualCoderState* secondState = nullptr;  // null: one channel
    int32_t* second = nullptr;
    int count = 0;
};

// The range decoder and the adaptive residual code of file versions 3930-3989 and 3990 on.
class CUnBitArray final : public CUnBitArrayBase {
  public:
    ~CUnBitArray() override = default;

    uint32_t ReadValue(int kind, int param1, int param2) override;
    // The 32 raw bits a frame starts with: its stored CRC (the top bit set when a word of special
    // codes follows), then that word.
    uint32_t ReadFrameCrc() { return ReadBits(32); }
    uint32_t ReadSpecialCodes() { return ReadBits(32); }

    static void ResetChannelCoder(ResidualCoderState& state) { state = ResidualCoderState{}; }
    void BeginRangeDecoding();
    void EndRangeDecoding();
    int32_t DecodeResidual(ResidualCoderState& state) {
        if (bitIndex_ > refillLimit_) {
            Refill();
        }
        return version_ >= APE_FIRST_PIVOT_CODER_VERSION ? DecodeResidual3990(state)
                                                         : DecodeResidual3930(state);
    }
    // `count` residuals alternately of two channels (first[0], second[0], first[1], ...), or of
    // one when `second` is null: the same as as many DecodeResidual calls, in one loop. On a
    // throw the residuals decoded so far are in place.
    void DecodeResiduals(ResidualCoderState& firstState, int32_t* first,
                         ResidualCoderState* secondState, int32_t* second, int count) {
        DecodeResiduals(ResidualRun{&firstState, first, secondState, second, count});
    }
    void DecodeResiduals(const ResidualRun& run);
    // Two frames' runs, each from its own reader (of one file), decoded alternately: the two
    // coders' chains are independent, so their divisions overlap. A reader that runs past the
    // file's data stops there and its *failed is set (the residuals before are in place); the
    // other goes on. Nothing is thrown.
    static void DecodeResidualsOfTwo(CUnBitArray& a, const ResidualRun& runA, bool* failedA,
                                     CUnBitArray& b, const ResidualRun& runB, bool* failedB);

  private:
    // Refills the window; throws CodecError(ERR_READ_FAILED) once decoding has run well past the
    // end of the file's data, so a frame that the file does not hold fails at once instead of
    // decoding zeros for all its blocks.
    void Refill();
    // The same, false instead of the throw.
    bool TryRefill();
    void SetRefillLimit();
    int32_t DecodeResidual3990(ResidualCoderState& state);
    int32_t DecodeResidual3930(ResidualCoderState& state);
    template <bool Newer>
    void DecodeRun(const ResidualRun& run);
    template <bool Newer>
    static void DecodeTwo(CUnBitArray& a, const ResidualRun& runA, bool* failedA, CUnBitArray& b,
                          const ResidualRun& runB, bool* failedB);
    uint32_t TakeByte() {
        const uint32_t byte = (wordBuffer_[bitIndex_ >> 5] >> (24 - (bitIndex_ & 31))) & 0xFF;
        bitIndex_ += 8;
        return byte;
    }

    uint32_t low_ = 0;
    uint32_t range_ = 0;
    uint32_t refillLimit_ = 0;
};

// The reader of a decompressor: a 16384-byte window over the file.
std::unique_ptr<CUnBitArray> CreateBitReader(CIO* io, int version);

}  // namespace audiodec
