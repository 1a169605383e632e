#include "ape/decode/CUnBitArray.h"

#include "ape/format/ResidualModels.h"
#include "ape/format/WrapArithmetic.h"
#include "io/ErrorCodes.h"

namespace audiodec {

namespace {

inline unsigned BitLength(uint32_t v) {
    return 32u - static_cast<unsigned>(__builtin_clz(v));
}

}  // namespace

uint32_t CUnBitArray::ReadValue(int kind, int /*param1*/, int /*param2*/) {
    return kind == 0 ? ReadBits(32) : 0;
}

void CUnBitArray::BeginRangeDecoding() {
    // At most 23 bits are taken here; never take a byte beyond the window.
    if (bitIndex_ + 32 > bufferBits_) {
        RefillBuffer();
    }
    AlignToByte();
    bitIndex_ += 8;
    const uint32_t byte = TakeByte();
    range_ = 128;
    lastByte_ = byte;
    low_ = byte >> 1;
    SetRefillLimit();
}

// The format's limit, or earlier where the file's data ends, so the check per residual also
// notices a frame running out of data.
void CUnBitArray::SetRefillLimit() {
    refillLimit_ = bufferBits_ - 512;
    if (validBits_ < bufferBits_ - 1024) {
        refillLimit_ = validBits_ + 512;
    }
}

void CUnBitArray::Refill() {
    if (bitIndex_ > bufferBits_ - 512) {
        RefillBuffer();
    }
    SetRefillLimit();
    if (bitIndex_ > refillLimit_) {
        throw CodecError(ERR_READ_FAILED);
    }
}

void CUnBitArray::EndRangeDecoding() {
    // The loop below skips at most 32 bits; refill first so the index stays inside the window
    // and the step back lands on a word the window still holds.
    if (bitIndex_ + 32 > bufferBits_) {
        RefillBuffer();
    }
    while (range_ <= RANGE_BOTTOM) {
        bitIndex_ += 8;
        range_ <<= 8;
    }
    if (version_ <= 3950) {
        bitIndex_ -= 16;
    }
}

// The linear search ends at once for the common small symbols. A frequency past the model
// (damaged data) takes the last symbol.
inline uint32_t CUnBitArray::DecodeSymbol(const uint32_t* cumulative, const uint32_t* width) {
    Normalise();
    range_ >>= 16;
    const uint32_t f = low_ / range_;
    uint32_t s = 0;
    if (f >= cumulative[1]) {
        s = 1;
        while (s < 63 && f >= cumulative[s + 1]) {
            ++s;
        }
    }
    low_ -= range_ * cumulative[s];
    range_ *= width[s];
    return s;
}

inline int32_t CUnBitArray::Finish(ResidualCoderState& state, uint32_t value) {
    const int32_t half = WrapAdd(static_cast<int32_t>(value), 1) / 2;
    state.runningSum =
        state.runningSum + static_cast<uint32_t>(half) - ((state.runningSum + 16) >> 5);
    if (state.runningSum < SUM_THRESHOLDS[state.k]) {
        --state.k;
    } else if (state.k + 1 < SUM_THRESHOLDS.size() &&
               state.runningSum >= SUM_THRESHOLDS[state.k + 1]) {
        // k stops at the end of the table: only a damaged stream gets there.
        ++state.k;
    }
    const int32_t v = static_cast<int32_t>(value);
    return (value & 1) != 0 ? WrapAdd(v >> 1, 1) : WrapNeg(v >> 1);
}

int32_t CUnBitArray::DecodeResidual3990(ResidualCoderState& state) {
    const uint32_t pivot = (state.runningSum >> 5) == 0 ? 1 : state.runningSum >> 5;
    const uint32_t s = DecodeSymbol(OVERFLOW_CUM_3990.data(), OVERFLOW_WIDTH_3990.data());
    uint32_t overflow = s;
    if (s == 63) {
        const uint32_t high = ReadRangeBits(16);
        overflow = (high << 16) | ReadRangeBits(16);
    }
    uint32_t base;
    if (pivot >= 65536) {
        const unsigned bits = BitLength(pivot);
        const uint32_t scale = 1u << (bits - 16);
        const uint32_t pivotHigh = pivot / scale + 1;
        Normalise();
        range_ /= pivotHigh;
        const uint32_t upper = low_ / range_;
        low_ -= upper * range_;
        Normalise();
        range_ /= scale;
        const uint32_t lower = low_ / range_;
        low_ -= lower * range_;
        base = upper * scale + lower;
    } else {
        Normalise();
        range_ /= pivot;
        base = low_ / range_;
        low_ -= base * range_;
    }
    return Finish(state, overflow * pivot + base);
}

int32_t CUnBitArray::DecodeResidual3930(ResidualCoderState& state) {
    const uint32_t s = DecodeSymbol(OVERFLOW_CUM_3930.data(), OVERFLOW_WIDTH_3930.data());
    uint32_t count;
    uint32_t overflow;
    if (s == 63) {
        // Valid streams code at most 31 here; damaged ones are cut so no shift passes 32 bits.
        count = ReadRangeBits(5);
        if (count > 32) {
            count = 32;
        }
        overflow = 0;
    } else {
        count = state.k >= 1 ? state.k - 1 : 0;
        overflow = s;
    }
    uint32_t bitsValue;
    if (count <= 16) {
        bitsValue = ReadRangeBits(count);
    } else {
        const uint32_t lowPart = ReadRangeBits(16);
        const uint32_t highPart = ReadRangeBits(count - 16);
        bitsValue = (highPart << 16) | lowPart;
    }
    const auto shifted = static_cast<uint32_t>(static_cast<uint64_t>(overflow) << count);
    return Finish(state, bitsValue + shifted);
}

std::unique_ptr<CUnBitArray> CreateBitReader(CIO* io, int version) {
    auto reader = std::make_unique<CUnBitArray>();
    reader->InitBuffer(io, 16384, version);
    return reader;
}

}  // namespace audiodec
