#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ape/decode/CUnBitArray.h"
#include "engine/ErrorCode.h"
#include "io/MemoryIO.h"
#include "support/ReferenceRangeReader.h"
#include "support/TestSeed.h"

#if AUDIODEC_HAVE_ENCODER
#include "ape/encode/BitWriter.h"
#include "ape/encode/RangeEncoder.h"
#endif

namespace audiodec {
namespace {

using test::ReferenceRangeReader;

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
    MemoryIO io(file);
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
    MemoryIO io(Words({0xDEADBEEFu}));
    CUnBitArray reader;
    ASSERT_EQ(reader.InitBuffer(&io, 16384, 3990), 0);
    ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
    EXPECT_EQ(reader.ReadValue(0, 0, 0), 0xDEADBEEFu);
    EXPECT_EQ(reader.ReadValue(0, 0, 0), 0u);
}

TEST(BitReader, FirstResidualAdaptsTheCoderState) {
    // Coded value 0 (residual 0) lowers the sum to 15872 and k to 9, value 2000 leaves k at 10.
    // Exercised through the state update alone: a stream of zero bytes codes symbol 0, base 0.
    MemoryIO io(std::vector<uint8_t>(64, 0));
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
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int version : {3930, 3950, 3980, 3990}) {
        std::vector<uint8_t> bytes(40000);
        for (auto& b : bytes) {
            // Long runs of 0xFF push the coded values, and with them k, to their limits.
            b = (rng() % 4 == 0) ? static_cast<uint8_t>(rng()) : 0xFF;
        }
        MemoryIO io(bytes);
        CUnBitArray reader;
        ASSERT_EQ(reader.InitBuffer(&io, 16384, version), 0);
        ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
        for (int frame = 0; frame < 20; ++frame) {
            reader.ReadFrameCrc();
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
    MemoryIO io(bytes);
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

// Valid or not, any bytes decode to the reference's residuals and coder states, frame after frame
// (so the positions agree too): random bytes, long runs of 0xFF that push the values and k to
// their limits, and runs of zeros.
TEST(BitReader, MatchesTheReferenceOnAnyBytes) {
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int version : {3930, 3950, 3951, 3980, 3990}) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<uint8_t> bytes(120000);
            for (auto& b : bytes) {
                const auto any = static_cast<uint8_t>(rng());
                b = kind == 0 ? any : (rng() % 4 == 0 ? any : (kind == 1 ? 0xFF : 0x00));
            }
            MemoryIO io(bytes);
            CUnBitArray reader;
            ASSERT_EQ(reader.InitBuffer(&io, 16384, version), 0);
            ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
            ReferenceRangeReader reference(bytes, version,
                                           ReferenceRangeReader::Layout::LittleEndianWords);
            // Frames stop well before the data ends, where the reader would stop them.
            for (int frame = 0; reference.BitPosition() + 4096 < bytes.size() * 8; ++frame) {
                SCOPED_TRACE("version " + std::to_string(version) + " kind " +
                             std::to_string(kind) + " frame " + std::to_string(frame));
                ASSERT_EQ(reader.ReadFrameCrc(), reference.ReadWord());
                ResidualCoderState state;
                reader.ResetChannelCoder(state);
                reader.BeginRangeDecoding();
                reference.BeginFrame();
                const int count = static_cast<int>(rng() % 700);
                for (int i = 0; i < count && reference.BitPosition() + 4096 < bytes.size() * 8;
                     ++i) {
                    ASSERT_EQ(reader.DecodeResidual(state), reference.DecodeResidual(0)) << i;
                    ASSERT_EQ(state.k, reference.K(0)) << i;
                    ASSERT_EQ(state.runningSum, reference.Sum(0)) << i;
                }
                reader.EndRangeDecoding();
                reference.EndFrame();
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
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> small(-c.spread, c.spread);
    std::uniform_int_distribution<int> frameLength(0, 9000);
    constexpr size_t FRAMES = 12;
    std::vector<std::vector<int32_t>> residuals(FRAMES);
    std::vector<uint32_t> crcs(FRAMES);
    for (size_t f = 0; f < FRAMES; ++f) {
        crcs[f] = rng() & 0x7FFFFFFFu;
        const int n = f == 3 ? 0 : frameLength(rng);  // one frame without residuals
        for (int i = 0; i < n; ++i) {
            const int32_t scale = (i / 500) % 3 == 2 ? 50 : 1;
            residuals[f].push_back(small(rng) * scale);
        }
    }
    BitWriter writer;
    RangeEncoder encoder(c.version, &writer);
    for (size_t f = 0; f < FRAMES; ++f) {
        writer.PutWord(crcs[f]);
        encoder.BeginFrame();
        for (int32_t r : residuals[f]) {
            encoder.EncodeResidual(RangeEncoder::kX, r);
        }
        uint8_t following[2] = {};
        if (f + 1 < FRAMES) {
            following[0] = static_cast<uint8_t>(crcs[f + 1] >> 24);
            following[1] = static_cast<uint8_t>(crcs[f + 1] >> 16);
        }
        encoder.EndFrame(f + 1 < FRAMES ? following : nullptr);
    }
    MemoryIO io(writer.FileBytes());
    CUnBitArray reader;
    ASSERT_EQ(reader.InitBuffer(&io, 16384, c.version), 0);
    ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
    for (size_t f = 0; f < FRAMES; ++f) {
        ASSERT_EQ(reader.ReadFrameCrc(), crcs[f]) << "frame " << f;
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
