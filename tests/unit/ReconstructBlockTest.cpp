#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "ape/decode/ReconstructBlock.h"

namespace audiodec {
namespace {

PcmFormat Format(int channels, int bits) {
    return PcmFormat::Of(44100, channels, bits);
}

// The textbook bit-at-a-time CRC-32, independent of the table.
uint32_t BitwiseCrc32(const uint8_t* data, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

struct BlockCase {
    int channels;
    int bits;
    int32_t x;
    int32_t y;
    std::vector<uint8_t> bytes;
};

TEST(ReconstructBlock, WritesTheFormatsBytes) {
    const BlockCase cases[] = {
        {2, 16, 5, -3, {6, 0, 3, 0}},  // -3 / 2 truncates toward zero
        {2, 16, 0, 1, {0, 0, 1, 0}},
        {2, 16, 0, -1, {0, 0, 0xFF, 0xFF}},
        {1, 16, 32768, 0, {0x00, 0x80}},  // mono keeps the low 16 bits, no check
        {2, 8, 0, 0, {128, 128}},
        {1, 8, -128, 0, {0}},
        {1, 24, -1, 0, {0xFF, 0xFF, 0xFF}},
        {1, 24, -8388608, 0, {0x00, 0x00, 0x80}},
        {1, 24, -8388609, 0, {0xFF, 0xFF, 0xFF}},  // below the range bit 23 stays set
        {2, 24, 100, -2, {101, 0, 0, 99, 0, 0}},
    };
    for (const BlockCase& c : cases) {
        std::vector<uint8_t> out(c.bytes.size() + 2, 0xAA);
        uint32_t crc = 0xFFFFFFFFu;
        ReconstructBlock(c.x, c.y, Format(c.channels, c.bits), out.data(), crc);
        EXPECT_EQ(
            std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.bytes.size())),
            c.bytes)
            << c.channels << "ch " << c.bits << "bit x " << c.x << " y " << c.y;
        EXPECT_EQ(out[c.bytes.size()], 0xAA) << "wrote past the block";
        EXPECT_EQ(~crc, BitwiseCrc32(c.bytes.data(), c.bytes.size()));
    }
}

TEST(ReconstructBlock, RefusesStereo16OutOfRangeAndIgnoresOtherFormats) {
    uint8_t out[8] = {};
    uint32_t crc = 0xFFFFFFFFu;
    EXPECT_THROW(ReconstructBlock(32767, 2, Format(2, 16), out, crc), CodecError);
    EXPECT_EQ(crc, 0xFFFFFFFFu);
    for (const auto& [channels, bits] : {std::pair{1, 12}, {2, 32}, {3, 16}}) {
        std::fill(std::begin(out), std::end(out), 0x55);
        ReconstructBlock(1000, 10, Format(channels, bits), out, crc);
        EXPECT_EQ(crc, 0xFFFFFFFFu);
        EXPECT_EQ(out[0], 0x55);
    }
}

TEST(Crc32, TableAndRunFormMatchTheBitwiseCrc) {
    EXPECT_EQ(Crc32Table[1], 0x77073096u);
    EXPECT_EQ(Crc32Table[2], 0xEE0E612Cu);
    std::mt19937 rng(3);
    std::vector<uint8_t> data(5000);
    for (auto& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    // Every length around the run form's steps, from starts of every alignment.
    for (size_t offset : {size_t{0}, size_t{1}, size_t{3}, size_t{7}}) {
        for (size_t n :
             {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16},
              size_t{17}, size_t{31}, size_t{33}, size_t{1000}, size_t{4093}}) {
            const uint8_t* start = data.data() + offset;
            uint32_t bytewise = 0xFFFFFFFFu;
            for (size_t i = 0; i < n; ++i) {
                bytewise = UpdateCrc32(bytewise, start[i]);
            }
            EXPECT_EQ(~bytewise, BitwiseCrc32(start, n));
            EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, start, n), bytewise) << n;
        }
    }
    // A run split anywhere continues the CRC exactly.
    const uint32_t whole = UpdateCrc32(CRC32_START, data.data(), data.size());
    for (size_t split : {size_t{5}, size_t{16}, size_t{2049}}) {
        const uint32_t head = UpdateCrc32(CRC32_START, data.data(), split);
        EXPECT_EQ(UpdateCrc32(head, data.data() + split, data.size() - split), whole) << split;
    }
}

// The frame decoder writes blocks without the CRC and takes it over the run afterwards; both must
// give the bytes and the CRC of the block-by-block form.
TEST(ReconstructBlock, WriteBlockAndRunCrcMatchTheBlockByBlockForm) {
    std::mt19937 rng(12);
    for (const auto& [channels, bits] :
         {std::pair{1, 8}, {1, 16}, {1, 24}, {2, 8}, {2, 16}, {2, 24}}) {
        const PcmFormat format = Format(channels, bits);
        const BlockLayout layout = LayoutOf(format);
        const int32_t limit = bits == 24 ? (1 << 24) : (1 << (bits - 1)) - 1;
        std::uniform_int_distribution<int32_t> value(-limit, limit);
        std::vector<uint8_t> reference(static_cast<size_t>(format.blockAlign) * 500u);
        std::vector<uint8_t> written(reference.size());
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < 500; ++i) {
            int32_t x = value(rng);
            int32_t y = channels == 2 ? value(rng) : 0;
            if (channels == 2 && bits == 16) {
                x /= 2;  // keep both channels inside 16 bits
                y /= 2;
            }
            ReconstructBlock(x, y, format,
                             reference.data() + i * static_cast<size_t>(format.blockAlign), crc);
            WriteBlock(x, y, layout, written.data() + i * static_cast<size_t>(format.blockAlign));
        }
        EXPECT_EQ(written, reference) << channels << "ch " << bits << "bit";
        EXPECT_EQ(UpdateCrc32(0xFFFFFFFFu, written.data(), written.size()), crc);
    }
    EXPECT_THROW(WriteBlock(32767, 2, BlockLayout::Stereo16, std::vector<uint8_t>(4).data()),
                 CodecError);
    EXPECT_EQ(LayoutOf(Format(3, 16)), BlockLayout::None);
    EXPECT_EQ(LayoutOf(Format(2, 12)), BlockLayout::None);
}

// The run form over 16-bit stereo, four blocks at a time where it can: the bytes of WriteBlock for
// every block before the first that does not fit, the count of those, nothing written after. The
// values cover the edges of the range, y's halving of odd negatives and the 32-bit extremes.
TEST(ReconstructBlock, Stereo16RunsStopAtTheFirstBlockThatDoesNotFit) {
    std::mt19937 rng(21);
    const int32_t edges[] = {-32768, 32767, -32769, 32768, -1, 1, 0, INT32_MIN, INT32_MAX};
    for (int round = 0; round < 400; ++round) {
        const auto n = static_cast<size_t>(1 + rng() % 40);
        std::vector<int32_t> x(n);
        std::vector<int32_t> y(n);
        for (size_t i = 0; i < n; ++i) {
            x[i] = static_cast<int32_t>(rng() % 60001) - 30000;
            y[i] = static_cast<int32_t>(rng() % 5001) - 2500;
        }
        // Most rounds put one block out of the range (or on its edge) anywhere in the run.
        if (round % 4 != 0) {
            const size_t at = rng() % n;
            x[at] = edges[rng() % std::size(edges)];
            y[at] = rng() % 2 == 0 ? 0 : edges[rng() % std::size(edges)];
        }
        std::vector<uint8_t> expected(n * 4 + 8, 0xAA);
        size_t fits = 0;
        try {
            for (; fits < n; ++fits) {
                WriteBlock(x[fits], y[fits], BlockLayout::Stereo16, expected.data() + fits * 4);
            }
        } catch (const CodecError&) {
        }
        std::vector<uint8_t> got(n * 4 + 8, 0xAA);
        ASSERT_EQ(WriteBlocks(x.data(), y.data(), n, BlockLayout::Stereo16, got.data()), fits)
            << "round " << round;
        ASSERT_EQ(got, expected) << "round " << round;
    }
}

}  // namespace
}  // namespace audiodec
