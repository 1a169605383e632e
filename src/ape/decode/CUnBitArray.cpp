#include "ape/decode/CUnBitArray.h"

#include <algorithm>
#include <array>
#include <bit>

#include "ape/format/ResidualModels.h"
#include "ape/format/WrapArithmetic.h"
#include "engine/ErrorCode.h"

namespace audiodec {

namespace {

// The range decoder's registers, copied out of the reader for one residual so that they live in
// registers: the window's words are uint32_t too, and every load from it would otherwise force
// the members back to memory.
struct Coder {
    const uint32_t* words;
    uint32_t index;
    uint32_t low;
    uint32_t range;
};

// Takes the bytes that bring the range above 2^23 at once: n bytes, where n is the smallest with
// range << 8n > 2^23. Each code byte is the last bit of the stream byte before it followed by the
// top seven bits of its own byte, so the code bits are simply the stream read one bit early.
inline void Normalise(Coder& c) {
    // range >= 1 always; three independent compares instead of a loop or a bit count.
    const unsigned bits = 8 * (static_cast<unsigned>(c.range <= (1u << 23)) +
                               static_cast<unsigned>(c.range <= (1u << 15)) +
                               static_cast<unsigned>(c.range <= (1u << 7)));
    const uint32_t from = c.index - 1;
    const uint32_t w = from >> 5;
    const uint64_t pair = (static_cast<uint64_t>(c.words[w]) << 32) | c.words[w + 1];
    const auto next = static_cast<uint32_t>((pair << (from & 31)) >> 32);
    c.low = (c.low << bits) | (next >> 1 >> (31 - bits));
    c.range <<= bits;
    c.index += bits;
}

// n / d as a multiplication and a shift, exact for every n <= 2^31 (a range never exceeds it) and
// d >= 1: with l = ceil(log2 d) and m = ceil(2^(32 + l) / d), m * d exceeds 2^(32 + l) by less
// than 2^l, which makes (n * m) >> (32 + l) the quotient for all n below 2^32; m < 2^33, so
// n * m stays below 2^64.
struct Reciprocal {
    uint64_t m;
    unsigned shift;

    explicit Reciprocal(uint32_t d) {
        const auto l = static_cast<unsigned>(std::bit_width(d - 1));
        shift = 32 + l;
        m = ((uint64_t{1} << shift) + d - 1) / d;
    }
    uint32_t Divide(uint32_t n) const {
        return static_cast<uint32_t>((static_cast<uint64_t>(n) * m) >> shift);
    }
};

inline uint32_t ReadRangeBits(Coder& c, unsigned n) {
    Normalise(c);
    c.range >>= n;
    const uint32_t r = c.low / c.range;
    c.low -= r * c.range;
    return r;
}

// For every 128th frequency: its symbol s0, where the next symbol starts, and both symbols'
// cumulative frequency and width (17 + 15 bits), so the lookup and the first step of the fix-up
// take one load and a select. Where the symbol after s0 is at least 128 wide the bucket holds at
// most one boundary and that step is exact; the rare buckets past that point are marked and
// finished by a short loop.
constexpr unsigned BUCKET_SHIFT = 7;

struct alignas(16) SymbolBucket {
    uint32_t boundary;  // where the symbol after s0 starts
    uint32_t first;
    uint32_t second;
    uint32_t symbol;  // s0 | needs the loop << 31
};
using SymbolTable = std::array<SymbolBucket, (65536 >> BUCKET_SHIFT)>;

constexpr uint32_t Pack(const std::array<uint32_t, 65>& cumulative, uint32_t s) {
    return cumulative[s] | ((cumulative[s + 1] - cumulative[s]) << 17);
}

constexpr SymbolTable MakeSymbolTable(const std::array<uint32_t, 65>& cumulative) {
    SymbolTable table{};
    uint32_t s = 0;
    for (uint32_t b = 0; b < table.size(); ++b) {
        while (s < 63 && (b << BUCKET_SHIFT) >= cumulative[s + 1]) {
            ++s;
        }
        const bool exact =
            s + 1 < 64 && cumulative[s + 2] - cumulative[s + 1] >= (1u << BUCKET_SHIFT);
        table[b] = {cumulative[s + 1], Pack(cumulative, s),
                    s < 63 ? Pack(cumulative, s + 1) : Pack(cumulative, s),
                    s | (exact ? 0u : 1u << 31)};
    }
    return table;
}

constexpr SymbolTable SYMBOLS_3990 = MakeSymbolTable(OVERFLOW_CUM_3990);
constexpr SymbolTable SYMBOLS_3930 = MakeSymbolTable(OVERFLOW_CUM_3930);

// A frequency past the model (damaged data) takes the last symbol, as the largest valid one does.
inline uint32_t DecodeSymbol(Coder& c, const SymbolTable& table,
                             const std::array<uint32_t, 65>& cumulative) {
    Normalise(c);
    c.range >>= 16;
    // Whether the frequency is past the model, known without waiting for the division.
    const bool beyond = c.low >= (c.range << 16);
    const uint32_t f = beyond ? 65535u : c.low / c.range;
    const SymbolBucket& bucket = table[f >> BUCKET_SHIFT];
    const bool past = f >= bucket.boundary;
    uint32_t s = (bucket.symbol & 0xFF) + (past ? 1u : 0u);
    uint32_t packed = past ? bucket.second : bucket.first;
    if ((bucket.symbol >> 31) != 0) {
        while (f >= cumulative[s + 1]) {  // cumulative[64] is above any f
            ++s;
        }
        packed = cumulative[s] | ((cumulative[s + 1] - cumulative[s]) << 17);
    }
    c.low -= c.range * (packed & 0x1FFFF);
    c.range *= packed >> 17;
    return s;
}

inline int32_t Finish(ResidualCoderState& state, uint32_t value) {
    const int32_t half = WrapAdd(static_cast<int32_t>(value), 1) / 2;
    const uint32_t sum =
        state.runningSum + static_cast<uint32_t>(half) - ((state.runningSum + 16) >> 5);
    state.runningSum = sum;
    // k moves at most one step and stops at the end of the table (only a damaged stream gets
    // there); branch-free, since the direction follows the signal.
    const uint32_t k = state.k;
    const bool down = sum < SUM_THRESHOLDS[k];
    const bool up = !down && k + 1 < SUM_THRESHOLDS.size() &&
                    sum >= SUM_THRESHOLDS[std::min<size_t>(k + 1, SUM_THRESHOLDS.size() - 1)];
    state.k = k - (down ? 1u : 0u) + (up ? 1u : 0u);
    const int32_t v = static_cast<int32_t>(value);
    return (value & 1) != 0 ? WrapAdd(v >> 1, 1) : WrapNeg(v >> 1);
}

// The divisions by the pivot go through its reciprocal, which depends only on the channel's
// running sum and so is ready before the range decoder gets there; the divisions by the range
// stay, as nothing cheaper is exact. Inlined into every loop (a call would send the registers
// through memory, on the chain).
[[gnu::always_inline]] inline int32_t Decode3990(Coder& c, ResidualCoderState& state) {
    const uint32_t pivot = std::max(state.runningSum >> 5, 1u);
    const uint32_t s = DecodeSymbol(c, SYMBOLS_3990, OVERFLOW_CUM_3990);
    uint32_t overflow = s;
    if (s == 63) {
        const uint32_t high = ReadRangeBits(c, 16);
        overflow = (high << 16) | ReadRangeBits(c, 16);
    }
    uint32_t base;
    if (pivot >= 65536) {
        const unsigned shift = static_cast<unsigned>(std::bit_width(pivot)) - 16;
        const uint32_t pivotHigh = (pivot >> shift) + 1;
        Normalise(c);
        c.range = Reciprocal(pivotHigh).Divide(c.range);
        const uint32_t upper = c.low / c.range;
        c.low -= upper * c.range;
        Normalise(c);
        c.range >>= shift;
        const uint32_t lower = c.low / c.range;
        c.low -= lower * c.range;
        base = (upper << shift) + lower;
    } else {
        const Reciprocal reciprocal(pivot);
        Normalise(c);
        c.range = reciprocal.Divide(c.range);
        base = c.low / c.range;
        c.low -= base * c.range;
    }
    return Finish(state, overflow * pivot + base);
}

[[gnu::always_inline]] inline int32_t Decode3930(Coder& c, ResidualCoderState& state) {
    const uint32_t s = DecodeSymbol(c, SYMBOLS_3930, OVERFLOW_CUM_3930);
    uint32_t count;
    uint32_t overflow;
    if (s == 63) {
        // Valid streams code at most 31 here; damaged ones are cut so no shift passes 32 bits.
        count = std::min(ReadRangeBits(c, 5), 32u);
        overflow = 0;
    } else {
        count = state.k >= 1 ? state.k - 1 : 0;
        overflow = s;
    }
    uint32_t bitsValue;
    if (count <= 16) {
        bitsValue = ReadRangeBits(c, count);
    } else {
        const uint32_t lowPart = ReadRangeBits(c, 16);
        const uint32_t highPart = ReadRangeBits(c, count - 16);
        bitsValue = (highPart << 16) | lowPart;
    }
    const auto shifted = static_cast<uint32_t>(static_cast<uint64_t>(overflow) << count);
    return Finish(state, bitsValue + shifted);
}

template <bool Newer>
inline int32_t DecodeOne(Coder& c, ResidualCoderState& state) {
    return Newer ? Decode3990(c, state) : Decode3930(c, state);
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

bool CUnBitArray::TryRefill() {
    if (bitIndex_ > bufferBits_ - 512) {
        RefillBuffer();
    }
    SetRefillLimit();
    return bitIndex_ <= refillLimit_;
}

void CUnBitArray::Refill() {
    if (!TryRefill()) {
        throw CodecError(ERR_READ_FAILED);
    }
}

int32_t CUnBitArray::DecodeResidual3990(ResidualCoderState& state) {
    Coder c{wordBuffer_.get(), bitIndex_, low_, range_};
    const int32_t r = Decode3990(c, state);
    bitIndex_ = c.index;
    low_ = c.low;
    range_ = c.range;
    return r;
}

int32_t CUnBitArray::DecodeResidual3930(ResidualCoderState& state) {
    Coder c{wordBuffer_.get(), bitIndex_, low_, range_};
    const int32_t r = Decode3930(c, state);
    bitIndex_ = c.index;
    low_ = c.low;
    range_ = c.range;
    return r;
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

// The coder's registers stay in locals over the run; the members are brought up to date only
// around a refill, which may throw.
template <bool Newer>
void CUnBitArray::DecodeRun(const ResidualRun& run) {
    Coder c{wordBuffer_.get(), bitIndex_, low_, range_};
    const auto take = [&](ResidualCoderState& state, int32_t* out) {
        if (c.index > refillLimit_) {
            bitIndex_ = c.index;
            low_ = c.low;
            range_ = c.range;
            Refill();
            c.index = bitIndex_;
        }
        *out = DecodeOne<Newer>(c, state);
    };
    for (int i = 0; i < run.count; ++i) {
        take(*run.firstState, run.first + i);
        if (run.secondState != nullptr) {
            take(*run.secondState, run.second + i);
        }
    }
    bitIndex_ = c.index;
    low_ = c.low;
    range_ = c.range;
}

void CUnBitArray::DecodeResiduals(const ResidualRun& run) {
    if (version_ >= APE_FIRST_PIVOT_CODER_VERSION) {
        DecodeRun<true>(run);
    } else {
        DecodeRun<false>(run);
    }
}

namespace {

// One reader's side of two runs decoded together: its registers, and false once it has run past
// the file's data.
struct Side {
    CUnBitArray& reader;
    const ResidualRun& run;
    Coder c;
    bool ok;
};

}  // namespace

template <bool Newer>
void CUnBitArray::DecodeTwo(CUnBitArray& a, const ResidualRun& runA, bool* failedA, CUnBitArray& b,
                            const ResidualRun& runB, bool* failedB) {
    const auto open = [](CUnBitArray& reader, const ResidualRun& run) {
        return Side{reader, run,
                    Coder{reader.wordBuffer_.get(), reader.bitIndex_, reader.low_, reader.range_},
                    true};
    };
    Side sa = open(a, runA);
    Side sb = open(b, runB);
    const auto take = [](Side& side, ResidualCoderState& state, int32_t* out) {
        if (side.c.index > side.reader.refillLimit_) {
            side.reader.bitIndex_ = side.c.index;
            side.ok = side.reader.TryRefill();
            side.c.index = side.reader.bitIndex_;
            if (!side.ok) {
                return;
            }
        }
        *out = DecodeOne<Newer>(side.c, state);
    };
    const int count = std::max(runA.count, runB.count);
    for (int i = 0; i < count; ++i) {
        // Each coder's next residual after the other's, so the two chains interleave.
        if (sa.ok && i < runA.count) {
            take(sa, *runA.firstState, runA.first + i);
        }
        if (sb.ok && i < runB.count) {
            take(sb, *runB.firstState, runB.first + i);
        }
        if (sa.ok && i < runA.count && runA.secondState != nullptr) {
            take(sa, *runA.secondState, runA.second + i);
        }
        if (sb.ok && i < runB.count && runB.secondState != nullptr) {
            take(sb, *runB.secondState, runB.second + i);
        }
    }
    for (Side* side : {&sa, &sb}) {
        side->reader.bitIndex_ = side->c.index;
        side->reader.low_ = side->c.low;
        side->reader.range_ = side->c.range;
    }
    *failedA = !sa.ok;
    *failedB = !sb.ok;
}

void CUnBitArray::DecodeResidualsOfTwo(CUnBitArray& a, const ResidualRun& runA, bool* failedA,
                                       CUnBitArray& b, const ResidualRun& runB, bool* failedB) {
    if (a.version_ >= APE_FIRST_PIVOT_CODER_VERSION) {
        DecodeTwo<true>(a, runA, failedA, b, runB, failedB);
    } else {
        DecodeTwo<false>(a, runA, failedA, b, runB, failedB);
    }
}

std::unique_ptr<CUnBitArray> CreateBitReader(CIO* io, int version) {
    auto reader = std::make_unique<CUnBitArray>();
    reader->InitBuffer(io, 16384, version);
    return reader;
}

}  // namespace audiodec
