#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ape/decode/CUnBitArray.h"
#include "ape/format/ResidualModels.h"
#include "io/CMemoryIO.h"
#include "io/ErrorCodes.h"

#if AUDIODEC_HAVE_ENCODER
#include "ape/encode/CBitWriter.h"
#include "ape/encode/CRangeEncoder.h"
#endif

namespace audiodec {
namespace {

// Words are stored little-endian and read from their most significant bit.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        }
    }
    return bytes;
}

TEST(BitReader, ReadsBitsAcrossWordsAndRefillsBeforeTheWindowEnds) {
    std::vector<uint8_t> file;
    for (uint32_t i = 0; i < 64; ++i) {
        const auto w = Words({0x01234567u * (i + 1)});
        file.insert(file.end(), w.begin(), w.end());
    }
    CMemoryIO io(file);
    CUnBitArray reader;
    ASSERT_EQ(reader.InitBuffer(&io, 16, 3990), 0);  // a 4-word window forces many refills
    ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
    // Read the stream in odd-sized pieces and rebuild every word.
    uint64_t acc = 0;
    int held = 0;
    std::vector<uint32_t> words;
    const unsigned sizes[] = {5, 32, 1, 17, 31, 9, 32, 3};
    for (size_t i = 0; words.size() < 60; ++i) {
        const unsigned n = sizes[i % 8];
        acc = (acc << n) | reader.ReadBits(n);
        held += static_cast<int>(n);
        while (held >= 32) {
            words.push_back(static_cast<uint32_t>(acc >> (held - 32)));
            held -= 32;
            acc &= (uint64_t{1} << held) - 1;
        }
    }
    for (uint32_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(words[i], 0x01234567u * (i + 1)) << "word " << i;
    }
    EXPECT_EQ(reader.ReadValue(1, 0, 0), 0u);
}

TEST(BitReader, ShortFileReadsZerosAfterItsEnd) {
    CMemoryIO io(Words({0xDEADBEEFu}));
    CUnBitArray reader;
    ASSERT_EQ(reader.InitBuffer(&io, 16384, 3990), 0);
    ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
    EXPECT_EQ(reader.ReadValue(0, 0, 0), 0xDEADBEEFu);
    EXPECT_EQ(reader.ReadValue(0, 0, 0), 0u);
}

TEST(BitReader, FirstResidualAdaptsTheCoderState) {
    // Coded value 0 (residual 0) lowers the sum to 15872 and k to 9, value 2000 leaves k at 10.
    // Exercised through the state update alone: a stream of zero bytes codes symbol 0, base 0.
    CMemoryIO io(std::vector<uint8_t>(64, 0));
    for (int version : {3930, 3990}) {
        CUnBitArray reader;
        ASSERT_EQ(reader.InitBuffer(&io, 16384, version), 0);
        ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
        ResidualCoderState state;
        reader.ResetChannelCoder(state);
        reader.BeginRangeDecoding();
        EXPECT_EQ(reader.DecodeResidual(state), 0) << version;
        EXPECT_EQ(state.runningSum, 15872u);
        EXPECT_EQ(state.k, 9u);
    }
}

// Random bytes are what a damaged frame looks like to the coder: frequencies past the model,
// escapes with huge counts, k pushed to the end of its table. Nothing may divide by zero, shift
// too far or read outside a table (the sanitizer build checks), and the reader keeps going.
TEST(BitReader, RandomBytesNeverMisbehave) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int version : {3930, 3950, 3980, 3990}) {
        std::vector<uint8_t> bytes(40000);
        for (auto& b : bytes) {
            // Long runs of 0xFF push the coded values, and with them k, to their limits.
            b = (rng() % 4 == 0) ? static_cast<uint8_t>(rng()) : 0xFF;
        }
        CMemoryIO io(bytes);
        CUnBitArray reader;
        ASSERT_EQ(reader.InitBuffer(&io, 16384, version), 0);
        ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
        for (int frame = 0; frame < 20; ++frame) {
            reader.ReadValue(0, 0, 0);
            ResidualCoderState state;
            reader.ResetChannelCoder(state);
            reader.BeginRangeDecoding();
            try {
                for (int i = 0; i < 500; ++i) {
                    reader.DecodeResidual(state);
                    ASSERT_LT(state.k, 32u);
                }
            } catch (const audiodec::CodecError& error) {
                // Only running out of the file's data may stop a frame.
                ASSERT_EQ(error.Code(), ERR_READ_FAILED);
                ASSERT_GT(reader.BitIndex(), reader.ValidBits());
            }
            reader.EndRangeDecoding();
            ASSERT_LE(reader.BitIndex(), reader.BufferBits());
        }
    }
}

// A frame the file does not hold (a header claiming more frames than there is data) stops as
// soon as decoding has run past the end of the data, instead of decoding zeros for every block.
TEST(BitReader, StopsWhenTheFileDataHasRunOut) {
    std::vector<uint8_t> bytes(3000, 0x37);
    CMemoryIO io(bytes);
    CUnBitArray reader;
    ASSERT_EQ(reader.InitBuffer(&io, 16384, 3990), 0);
    ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
    EXPECT_EQ(reader.ValidBits(), 3000u * 8);
    ResidualCoderState state;
    reader.ResetChannelCoder(state);
    reader.BeginRangeDecoding();
    int decoded = 0;
    try {
        for (; decoded < 1000000; ++decoded) {
            reader.DecodeResidual(state);
        }
    } catch (const audiodec::CodecError& error) {
        EXPECT_EQ(error.Code(), ERR_READ_FAILED);
    }
    EXPECT_LT(decoded, 1000000);
    EXPECT_GT(reader.BitIndex(), 3000u * 8);
    EXPECT_LE(reader.BitIndex(), 3000u * 8 + 1024);
}

// The range decoder and residual code written the slow, obvious way over a flat stream: one
// byte per renormalisation step, divisions everywhere, a linear symbol search. Where only damaged
// data goes it makes the decoder's choices (a frequency past the model takes symbol 63, k stops at
// 31, an escaped count stops at 32).
class ReferenceResidualReader {
  public:
    ReferenceResidualReader(const std::vector<uint8_t>& bytes, int version)
        : bytes_(bytes), version_(version) {}

    uint32_t ReadBits(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++bit_) {
            const size_t word = bit_ / 32;
            uint32_t w = 0;
            for (int b = 0; b < 4; ++b) {
                const size_t at = word * 4 + static_cast<size_t>(b);
                w |= static_cast<uint32_t>(at < bytes_.size() ? bytes_[at] : 0) << (8 * b);
            }
            v = (v << 1) | ((w >> (31 - bit_ % 32)) & 1);
        }
        return v;
    }

    void Begin() {
        bit_ = (bit_ + 7) / 8 * 8 + 8;
        const uint32_t byte = ReadBits(8);
        range_ = 128;
        last_ = byte;
        low_ = byte >> 1;
        k_ = 10;
        sum_ = 16384;
    }

    void End() {
        while (range_ <= (1u << 23)) {
            bit_ += 8;
            range_ <<= 8;
        }
        if (version_ <= 3950) {
            bit_ -= 16;
        }
    }

    int32_t Decode() {
        const bool newer = version_ >= 3990;
        const auto& cum = newer ? OVERFLOW_CUM_3990 : OVERFLOW_CUM_3930;
        Normalise();
        range_ >>= 16;
        const uint32_t f = low_ / range_;
        uint32_t s = 0;
        while (s < 63 && f >= cum[s + 1]) {
            ++s;
        }
        low_ -= range_ * cum[s];
        range_ *= cum[s + 1] - cum[s];
        uint32_t value;
        if (newer) {
            const uint32_t pivot = std::max<uint32_t>(sum_ >> 5, 1);
            uint32_t overflow = s;
            if (s == 63) {
                const uint32_t high = RangeBits(16);
                overflow = (high << 16) | RangeBits(16);
            }
            uint32_t base;
            if (pivot >= 65536) {
                unsigned bits = 0;
                while ((uint64_t{1} << bits) <= pivot) {
                    ++bits;
                }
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
            uint32_t count = s == 63 ? std::min(RangeBits(5), 32u) : (k_ >= 1 ? k_ - 1 : 0);
            const uint32_t overflow = s == 63 ? 0 : s;
            uint32_t bitsValue;
            if (count <= 16) {
                bitsValue = RangeBits(count);
            } else {
                const uint32_t lowPart = RangeBits(16);
                bitsValue = (RangeBits(count - 16) << 16) | lowPart;
            }
            value = bitsValue + static_cast<uint32_t>(static_cast<uint64_t>(overflow) << count);
        }
        const int32_t half = static_cast<int32_t>(static_cast<uint32_t>(value) + 1u) / 2;
        sum_ = sum_ + static_cast<uint32_t>(half) - ((sum_ + 16) >> 5);
        if (sum_ < SUM_THRESHOLDS[k_]) {
            --k_;
        } else if (k_ < 31 && sum_ >= SUM_THRESHOLDS[k_ + 1]) {
            ++k_;
        }
        const auto v = static_cast<int32_t>(value);
        return (value & 1) != 0 ? static_cast<int32_t>(static_cast<uint32_t>(v >> 1) + 1u)
                                : static_cast<int32_t>(0u - static_cast<uint32_t>(v >> 1));
    }

    size_t Bit() const { return bit_; }
    uint32_t K() const { return k_; }
    uint32_t Sum() const { return sum_; }

  private:
    void Normalise() {
        while (range_ <= (1u << 23)) {
            last_ = (last_ << 8) | ReadBits(8);
            low_ = (low_ << 8) | ((last_ >> 1) & 0xFF);
            range_ <<= 8;
        }
    }
    uint32_t RangeBits(unsigned n) {
        Normalise();
        range_ >>= n;
        const uint32_t r = low_ / range_;
        low_ -= r * range_;
        return r;
    }

    const std::vector<uint8_t>& bytes_;
    int version_;
    size_t bit_ = 0;
    uint32_t low_ = 0;
    uint32_t range_ = 0;
    uint32_t last_ = 0;
    uint32_t k_ = 10;
    uint32_t sum_ = 16384;
};

// Valid or not, any bytes decode to the reference's residuals and coder states, frame after frame
// (so the positions agree too): random bytes, long runs of 0xFF that push the values and k to
// their limits, and runs of zeros.
TEST(BitReader, MatchesTheReferenceOnAnyBytes) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int version : {3930, 3950, 3951, 3980, 3990}) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<uint8_t> bytes(120000);
            for (auto& b : bytes) {
                const auto any = static_cast<uint8_t>(rng());
                b = kind == 0 ? any : (rng() % 4 == 0 ? any : (kind == 1 ? 0xFF : 0x00));
            }
            CMemoryIO io(bytes);
            CUnBitArray reader;
            ASSERT_EQ(reader.InitBuffer(&io, 16384, version), 0);
            ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
            ReferenceResidualReader reference(bytes, version);
            // Frames stop well before the data ends, where the reader would stop them.
            for (int frame = 0; reference.Bit() + 4096 < bytes.size() * 8; ++frame) {
                SCOPED_TRACE("version " + std::to_string(version) + " kind " +
                             std::to_string(kind) + " frame " + std::to_string(frame));
                ASSERT_EQ(reader.ReadValue(0, 0, 0), reference.ReadBits(32));
                ResidualCoderState state;
                reader.ResetChannelCoder(state);
                reader.BeginRangeDecoding();
                reference.Begin();
                const int count = static_cast<int>(rng() % 700);
                for (int i = 0; i < count && reference.Bit() + 4096 < bytes.size() * 8; ++i) {
                    ASSERT_EQ(reader.DecodeResidual(state), reference.Decode()) << i;
                    ASSERT_EQ(state.k, reference.K()) << i;
                    ASSERT_EQ(state.runningSum, reference.Sum()) << i;
                }
                reader.EndRangeDecoding();
                reference.End();
            }
        }
    }
}

#if AUDIODEC_HAVE_ENCODER

struct StreamCase {
    int version;
    int32_t spread;  // residual magnitude; large values reach the escapes and split pivots
};

class BitReaderRoundTrip : public ::testing::TestWithParam<StreamCase> {};

// Frames of raw words and range-coded residuals, long enough to refill the window many times,
// read back exactly as the frame decoder reads them.
TEST_P(BitReaderRoundTrip, DecodesWhatTheEncoderWrote) {
    const StreamCase c = GetParam();
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> small(-c.spread, c.spread);
    std::uniform_int_distribution<int> frameLength(0, 9000);
    constexpr int FRAMES = 12;
    std::vector<std::vector<int32_t>> residuals(FRAMES);
    std::vector<uint32_t> crcs(FRAMES);
    for (int f = 0; f < FRAMES; ++f) {
        crcs[f] = rng() & 0x7FFFFFFFu;
        const int n = f == 3 ? 0 : frameLength(rng);  // one frame without residuals
        for (int i = 0; i < n; ++i) {
            const int32_t scale = (i / 500) % 3 == 2 ? 50 : 1;
            residuals[f].push_back(small(rng) * scale);
        }
    }
    CBitWriter writer;
    CRangeEncoder encoder(c.version, &writer);
    for (int f = 0; f < FRAMES; ++f) {
        writer.PutWord(crcs[f]);
        encoder.BeginFrame();
        for (int32_t r : residuals[f]) {
            encoder.EncodeResidual(CRangeEncoder::kX, r);
        }
        uint8_t following[2] = {};
        if (f + 1 < FRAMES) {
            following[0] = static_cast<uint8_t>(crcs[f + 1] >> 24);
            following[1] = static_cast<uint8_t>(crcs[f + 1] >> 16);
        }
        encoder.EndFrame(f + 1 < FRAMES ? following : nullptr);
    }
    CMemoryIO io(writer.FileBytes());
    CUnBitArray reader;
    ASSERT_EQ(reader.InitBuffer(&io, 16384, c.version), 0);
    ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
    for (int f = 0; f < FRAMES; ++f) {
        ASSERT_EQ(reader.ReadValue(0, 0, 0), crcs[f]) << "frame " << f;
        ResidualCoderState state;
        reader.ResetChannelCoder(state);
        reader.BeginRangeDecoding();
        for (size_t i = 0; i < residuals[f].size(); ++i) {
            ASSERT_EQ(reader.DecodeResidual(state), residuals[f][i]) << "frame " << f << " #" << i;
        }
        reader.EndRangeDecoding();
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, BitReaderRoundTrip,
                         ::testing::Values(StreamCase{3930, 300}, StreamCase{3950, 40000},
                                           StreamCase{3951, 5}, StreamCase{3980, 70000},
                                           StreamCase{3990, 300}, StreamCase{3990, 3000000}));

#endif

}  // namespace
}  // namespace audiodec
