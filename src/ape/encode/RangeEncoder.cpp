#include "ape/encode/RangeEncoder.h"

#include <stdexcept>
#include <string>

#include "ape/encode/EncodeError.h"
#include "ape/format/ApeConstants.h"
#include "ape/format/ResidualModels.h"
#include "ape/format/WrapArithmetic.h"

namespace audiodec {

namespace {

constexpr uint32_t kEscapeSymbol = 63;
constexpr uint32_t kLargestK = 27;

unsigned BitLength(uint32_t value) {
    unsigned bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

}  // namespace

RangeEncoder::RangeEncoder(int fileVersion, BitWriter* out)
    : version_(fileVersion), newCoder_(fileVersion >= APE_FIRST_PIVOT_CODER_VERSION), out_(out) {}

void RangeEncoder::BeginFrame() {
    frameStart_ = out_->Size();
    out_->PutByte(0);  // the decoder steps over this byte
    low_ = 0;
    range_ = RANGE_TOP;
    for (ChannelState& state : states_) {
        state = ChannelState{RESIDUAL_START_K, RESIDUAL_START_SUM};
    }
}

void RangeEncoder::EncodeResidual(Channel channel, int32_t residual) {
    if (residual > kMaxResidual || residual < kMinResidual) {
        throw EncodeError("residual " + std::to_string(residual) +
                          " is beyond what the residual code can carry");
    }
    // Positive residuals take the odd codes, the others the even ones: 0, 1, -1, 2, -2 -> 0..4.
    const uint32_t value = residual > 0 ? static_cast<uint32_t>(residual) * 2u - 1u
                                        : static_cast<uint32_t>(-residual) * 2u;
    EncodeValue(states_[channel], value);
}

void RangeEncoder::EncodeValue(ChannelState& state, uint32_t value) {
    if (newCoder_) {
        uint32_t pivot = state.runningSum >> 5;
        if (pivot == 0) {
            pivot = 1;
        }
        const uint32_t overflow = value / pivot;
        const uint32_t base = value % pivot;
        if (overflow >= kEscapeSymbol) {
            EncodeSymbol(kEscapeSymbol);
            EncodeBits(overflow >> 16, 16);
            EncodeBits(overflow & 0xFFFF, 16);
        } else {
            EncodeSymbol(overflow);
        }
        if (pivot >= 65536) {
            const uint32_t scale = 1u << (BitLength(pivot) - 16);
            EncodeUniform(base / scale, pivot / scale + 1);
            EncodeUniform(base % scale, scale);
        } else {
            EncodeUniform(base, pivot);
        }
    } else {
        unsigned count = state.k >= 1 ? state.k - 1 : 0;
        uint32_t overflow = value >> count;
        if (overflow >= kEscapeSymbol) {
            // The escape carries the value alone, in as many bits as it needs.
            EncodeSymbol(kEscapeSymbol);
            count = BitLength(value);
            EncodeBits(count, 5);
            overflow = 0;
        } else {
            EncodeSymbol(overflow);
        }
        const uint32_t bitsValue = count >= 32 ? value : value & ((1u << count) - 1u);
        if (count <= 16) {
            EncodeBits(bitsValue, count);
        } else {
            EncodeBits(bitsValue & 0xFFFF, 16);
            EncodeBits(bitsValue >> 16, count - 16);
        }
    }

    // The decoder halves value + 1 as a signed 32-bit number, so the largest value (2^31 - 1)
    // wraps to a negative half.
    const int32_t half = WrapAdd(static_cast<int32_t>(value), 1) / 2;
    state.runningSum =
        state.runningSum + static_cast<uint32_t>(half) - ((state.runningSum + 16u) >> 5);
    if (state.runningSum < SUM_THRESHOLDS[state.k]) {
        --state.k;
    } else if (state.runningSum >= SUM_THRESHOLDS[state.k + 1]) {
        if (state.k == kLargestK) {
            // Beyond this the older code would ask for more bits than its range can split; the
            // newer one ignores k, so it simply stays put there.
            if (!newCoder_) {
                throw EncodeError("signal too loud for the residual code of this file version");
            }
        } else {
            ++state.k;
        }
    }
}

void RangeEncoder::Normalise() {
    while (range_ <= RANGE_BOTTOM) {
        ShiftOutByte();
        range_ <<= 8;
    }
}

void RangeEncoder::ShiftOutByte() {
    if (low_ >= RANGE_TOP) {
        PropagateCarry();
        low_ -= RANGE_TOP;
    }
    out_->PutByte(static_cast<uint8_t>(low_ >> 23));
    low_ = (low_ & (RANGE_BOTTOM - 1)) << 8;
}

void RangeEncoder::PropagateCarry() {
    // The code interval never leaves [0, 1), so a carry always stops inside this frame's bytes.
    for (size_t i = out_->Size(); i > frameStart_ + 1;) {
        --i;
        if (++out_->At(i) != 0) {
            return;
        }
    }
    throw std::logic_error("range coder carry ran out of the frame");
}

void RangeEncoder::EncodeSymbol(uint32_t symbol) {
    const uint32_t* cumulative = newCoder_ ? OVERFLOW_CUM_3990.data() : OVERFLOW_CUM_3930.data();
    const uint32_t* width = newCoder_ ? OVERFLOW_WIDTH_3990.data() : OVERFLOW_WIDTH_3930.data();
    Normalise();
    range_ >>= 16;
    low_ += uint64_t{range_} * cumulative[symbol];
    range_ *= width[symbol];
}

void RangeEncoder::EncodeUniform(uint32_t value, uint32_t total) {
    Normalise();
    range_ /= total;
    low_ += uint64_t{range_} * value;
}

void RangeEncoder::EncodeBits(uint32_t value, unsigned bits) {
    Normalise();
    range_ >>= bits;
    low_ += uint64_t{range_} * value;
}

void RangeEncoder::EndFrame(const uint8_t* following) {
    // The decoder's last steps advance its position without taking bytes until the range is
    // normal again; those positions follow the code value as padding.
    unsigned padding = 0;
    for (uint32_t range = range_; range <= RANGE_BOTTOM; range <<= 8) {
        ++padding;
    }
    // Up to 3950 the decoder resumes two bytes before the end of what it counted: the frame ends
    // there, and the last 15 (or 7) code bits it takes lie in whatever follows. The range exceeds
    // 2^23 (or 2^15), so the interval holds a code value for any such bits.
    const bool overlaps = version_ <= 3950;
    if (overlaps && padding <= 1) {
        const unsigned bits = padding == 0 ? 15 : 7;
        const uint64_t mask = (uint64_t{1} << bits) - 1;
        if (following != nullptr) {
            // The next frame's first two stream bytes: the value whose bits there are those.
            const uint32_t first16 = (uint32_t{following[0]} << 8) | following[1];
            const uint32_t target = padding == 0 ? first16 >> 1 : first16 >> 9;
            low_ += (target - low_) & mask;
        } else {
            // The last frame: a trailer, a tag or nothing follows, so any bits there must do.
            low_ = (low_ + mask) & ~mask;
        }
    }
    if (low_ >= RANGE_TOP) {
        PropagateCarry();
        low_ -= RANGE_TOP;
    }
    const auto code = static_cast<uint32_t>(low_);
    out_->PutByte(static_cast<uint8_t>(code >> 23));
    out_->PutByte(static_cast<uint8_t>(code >> 15));
    out_->PutByte(static_cast<uint8_t>(code >> 7));
    out_->PutByte(static_cast<uint8_t>(code << 1));
    for (unsigned i = 0; i < padding; ++i) {
        out_->PutByte(0);
    }
    if (overlaps) {
        out_->Truncate(out_->Size() - 2);
    }
}

}  // namespace audiodec
