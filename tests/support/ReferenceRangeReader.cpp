/*
 * Decodes range-coded residuals for two channels, each with its own adaptive state, over one
 * shared byte position. BeginFrame primes the decoder, each DecodeResidual call narrows range_ and
 * low_ and adapts that channel's state, and EndFrame moves the position to where the next read
 * starts. Residuals must therefore be requested in the order they were coded. Versions from 3990
 * on use a different table and value code from older ones.
 */
#include "support/ReferenceRangeReader.h"

#include <algorithm>

namespace audiodec::test {
namespace {

// Cumulative frequencies out of 65536: symbol s covers the values from entry s up to, but not
// including, entry s + 1.
constexpr uint32_t kCum3990[65] = {
    0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351, 65416, 65447,
    65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493, 65494, 65495, 65496, 65497,
    65498, 65499, 65500, 65501, 65502, 65503, 65504, 65505, 65506, 65507, 65508, 65509, 65510,
    65511, 65512, 65513, 65514, 65515, 65516, 65517, 65518, 65519, 65520, 65521, 65522, 65523,
    65524, 65525, 65526, 65527, 65528, 65529, 65530, 65531, 65532, 65533, 65534, 65535, 65536};
constexpr uint32_t kCum3930[65] = {
    0,     14824, 28224, 39348, 47855, 53994, 58171, 60926, 62682, 63786, 64463, 64878, 65126,
    65276, 65365, 65419, 65450, 65469, 65480, 65487, 65491, 65493, 65494, 65495, 65496, 65497,
    65498, 65499, 65500, 65501, 65502, 65503, 65504, 65505, 65506, 65507, 65508, 65509, 65510,
    65511, 65512, 65513, 65514, 65515, 65516, 65517, 65518, 65519, 65520, 65521, 65522, 65523,
    65524, 65525, 65526, 65527, 65528, 65529, 65530, 65531, 65532, 65533, 65534, 65535, 65536};

// Where k steps down (below it) and up (at or above the next one's); none past 27.
uint32_t Threshold(uint32_t k) {
    // At k 10 the bounds are 16384 and 32768. The 0 given for k 0 keeps k from stepping below
    // zero, as no unsigned sum is less.
    return k >= 1 && k <= 27 ? 1u << (k + 4) : 0;
}

}  // namespace

uint8_t ReferenceRangeReader::TakeByte() {
    // For little-endian words the index is mirrored within its group of four: position 5 reads
    // byte 6.
    const size_t at = layout_ == Layout::StreamOrder ? byte_ : byte_ / 4 * 4 + 3 - byte_ % 4;
    ++byte_;
    if (at >= bytes_.size()) {
        overran_ = true;
        return 0;
    }
    return bytes_[at];
}

uint32_t ReferenceRangeReader::ReadWord() {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        word = (word << 8) | TakeByte();
    }
    return word;
}

void ReferenceRangeReader::BeginFrame() {
    states_[0] = State{};
    states_[1] = State{};
    ++byte_;  // skipped
    lastByte_ = TakeByte();
    range_ = 128;
    low_ = lastByte_ >> 1;
}

// Leaves range_ above 2^23, so that dividing it by up to 65536 cannot reach zero. The one-bit
// offset means each step shifts in the last bit of the previous byte and the top seven of the new
// one: 01 then 80 gives C0.
void ReferenceRangeReader::Normalise() {
    while (range_ <= (1u << 23)) {
        lastByte_ = (lastByte_ << 8) | TakeByte();
        low_ = (low_ << 8) | ((lastByte_ >> 1) & 255);
        range_ <<= 8;
    }
}

uint32_t ReferenceRangeReader::ReadRangeBits(unsigned n) {
    Normalise();
    range_ >>= n;
    const uint32_t r = low_ / range_;
    low_ -= r * range_;
    return r;
}

int32_t ReferenceRangeReader::DecodeResidual(int channel) {
    State& st = states_[channel];
    const bool newer = version_ >= 3990;
    const uint32_t* cum = newer ? kCum3990 : kCum3930;
    Normalise();
    range_ >>= 16;
    const uint32_t f = low_ / range_;
    uint32_t s = 0;
    // With the newer table a value of 20000 lies between 19578 and 36160, so s is 1.
    while (s < 63 && f >= cum[s + 1]) {
        ++s;
    }
    low_ -= range_ * cum[s];
    range_ *= cum[s + 1] - cum[s];
    if (s == 63) {
        ++paths.escape;
    }

    uint32_t value;
    if (newer) {
        // The starting sum of 16384 gives a pivot of 512; symbol 2 with base 100 then decodes to
        // 1124. The minimum of 1 prevents a division by zero.
        const uint32_t pivot = std::max<uint32_t>(st.runningSum >> 5, 1);
        uint32_t overflow = s;
        if (s == 63) {
            const uint32_t high = ReadRangeBits(16);
            overflow = (high << 16) | ReadRangeBits(16);
        }
        uint32_t base;
        if (pivot >= 65536) {
            ++paths.splitPivot;
            unsigned bits = 0;
            while ((uint64_t{1} << bits) <= pivot) {
                ++bits;
            }
            // A pivot this large is split so that neither divisor exceeds 65536. For 100000, bits
            // is 17 and scale 2, so upper is read with divisor 50001 and lower with 2.
            const uint32_t scale = 1u << (bits - 16);
            Normalise();
            range_ /= pivot / scale + 1;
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
        value = overflow * pivot + base;
    } else {
        // At k 10 there are 9 plain bits, so symbol 3 with bits 100 gives 3 * 512 + 100 = 1636.
        const uint32_t count =
            s == 63 ? std::min(ReadRangeBits(5), 32u) : (st.k >= 1 ? st.k - 1 : 0);
        const uint32_t overflow = s == 63 ? 0 : s;
        uint32_t bitsValue;
        if (count <= 16) {
            if (count == 0) {
                ++paths.zeroCount;
            }
            bitsValue = ReadRangeBits(count);
        } else {
            ++paths.longCount;
            // The low half comes first here, unlike the newer code's escape, which reads its high
            // half first.
            const uint32_t lowPart = ReadRangeBits(16);
            bitsValue = (ReadRangeBits(count - 16) << 16) | lowPart;
        }
        // Shifting in 64 bits keeps a count of 32 defined.
        value = bitsValue + static_cast<uint32_t>(static_cast<uint64_t>(overflow) << count);
    }

    const int32_t half = static_cast<int32_t>(value + 1u) / 2;  // wraps for 2^31 - 1
    // The sum loses about 1/32 of itself and gains half the value: 16384 with value 1636 becomes
    // 16384 + 818 - 512 = 16690, and k stays at 10.
    st.runningSum = st.runningSum + static_cast<uint32_t>(half) - ((st.runningSum + 16) >> 5);
    if (st.runningSum < Threshold(st.k)) {
        --st.k;
    } else if (st.k < 31 && st.runningSum >= Threshold(st.k + 1)) {
        ++st.k;
    }
    const auto v = static_cast<int32_t>(value);
    // Odd values are positive and even ones zero or negative: 0, 1, 2, 3, 4 become 0, 1, -1, 2,
    // -2.
    return (value & 1) != 0 ? static_cast<int32_t>(static_cast<uint32_t>(v >> 1) + 1u)
                            : static_cast<int32_t>(0u - static_cast<uint32_t>(v >> 1));
}

void ReferenceRangeReader::EndFrame() {
    int steps = 0;
    // Repeats the steps of Normalise without fetching bytes, so only the position moves and no
    // overrun is noted.
    while (range_ <= (1u << 23)) {
        ++byte_;
        range_ <<= 8;
        ++steps;
    }
    ++paths.tailSteps[std::min(steps, 3)];
    if (version_ <= 3950) {
        byte_ -= 2;
    }
}

}  // namespace audiodec::test
