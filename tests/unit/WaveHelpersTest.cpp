/*
 * Checks FillWaveFormatEx and FillWaveHeader, which fill the records at the start of a WAV file.
 * The parameterised test compares a format record field by field with expected values, while the
 * header tests go through HeaderBytes and read the result back at fixed byte offsets. Sizes are
 * tried up to the edge of 32 bits, and a refused call is recognised by a fill pattern that must
 * survive it.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <ostream>

#include "ape/format/ByteOrder.h"
#include "audiodec.h"

namespace {

using audiodec::LoadLE16;
using audiodec::LoadLE32;

// The first three fields are the input and the last two the derived results: 44100 Hz at 16 bits
// in stereo gives 16 / 8 * 2 = 4 bytes a block and 4 * 44100 = 176400 bytes a second.
struct FormatCase {
    int sampleRate, bits, channels;
    uint16_t blockAlign;
    uint32_t bytesPerSecond;
};

// Printed by its fields: the default print would read the padding bytes.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.sampleRate << " Hz/" << c.bits << "-bit/" << c.channels << "ch";
}

class FillWaveFormatExTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FillWaveFormatExTest, FillsEveryField) {
    const FormatCase& c = GetParam();
    WAVEFORMATEX format;
    std::memset(&format, 0xAB, sizeof format);  // nothing may be left over from before
    EXPECT_EQ(FillWaveFormatEx(&format, c.sampleRate, c.bits, c.channels), 0);
    EXPECT_EQ(format.wFormatTag, 1);
    EXPECT_EQ(format.nChannels, c.channels);
    EXPECT_EQ(format.nSamplesPerSec, static_cast<uint32_t>(c.sampleRate));
    EXPECT_EQ(format.nAvgBytesPerSec, c.bytesPerSecond);
    EXPECT_EQ(format.nBlockAlign, c.blockAlign);
    EXPECT_EQ(format.wBitsPerSample, c.bits);
    EXPECT_EQ(format.cbSize, 0);
}

// Bits are cut down to whole bytes before the channels multiply them. For 7 bits in stereo that
// gives 0 * 2 = 0, where 7 * 2 / 8 would give 1, and the call still succeeds with both derived
// fields 0.
INSTANTIATE_TEST_SUITE_P(Formats, FillWaveFormatExTest,
                         testing::Values(FormatCase{44100, 16, 2, 4, 176400},
                                         FormatCase{8000, 12, 1, 1, 8000},  // 12 bits: 1 byte
                                         FormatCase{96000, 24, 2, 6, 576000},
                                         FormatCase{22050, 8, 1, 1, 22050},
                                         FormatCase{48000, 7, 2, 0, 0}));

// Copies the record into plain bytes so that the tests check the layout by offset, whatever the
// fields are called.
std::array<uint8_t, 44> HeaderBytes(int dataBytes, const WAVEFORMATEX& format, int trailing) {
    WaveFileHeader header;
    EXPECT_EQ(FillWaveHeader(&header, dataBytes, &format, trailing), 0);
    std::array<uint8_t, 44> bytes{};
    std::memcpy(bytes.data(), &header, 44);
    return bytes;
}

TEST(FillWaveHeaderTest, WritesCanonicalLayout) {
    WAVEFORMATEX format;
    FillWaveFormatEx(&format, 44100, 16, 2);
    const auto b = HeaderBytes(1000, format, 0);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    // The RIFF size leaves out the 8 bytes of its own tag and size: 44 - 8 = 36 header bytes plus
    // 1000 of data.
    EXPECT_EQ(LoadLE32(&b[4]), 1036u);
    EXPECT_EQ(std::memcmp(&b[8], "WAVEfmt ", 8), 0);
    EXPECT_EQ(LoadLE32(&b[16]), 16u);
    EXPECT_EQ(LoadLE16(&b[20]), 1);
    EXPECT_EQ(LoadLE16(&b[22]), 2);
    EXPECT_EQ(LoadLE32(&b[24]), 44100u);
    EXPECT_EQ(LoadLE32(&b[28]), 176400u);
    EXPECT_EQ(LoadLE16(&b[32]), 4);
    EXPECT_EQ(LoadLE16(&b[34]), 16);
    EXPECT_EQ(std::memcmp(&b[36], "data", 4), 0);
    EXPECT_EQ(LoadLE32(&b[40]), 1000u);
}

TEST(FillWaveHeaderTest, TrailingBytesEnlargeOnlyTheRiffSize) {
    WAVEFORMATEX format;
    FillWaveFormatEx(&format, 44100, 16, 2);
    const auto b = HeaderBytes(1000, format, 10);
    // 36 + 1000 + 10: the trailing bytes lie inside the RIFF chunk but after the data chunk.
    EXPECT_EQ(LoadLE32(&b[4]), 1046u);
    EXPECT_EQ(LoadLE32(&b[40]), 1000u);
}

TEST(FillWaveHeaderTest, FormatExtraSizeIsNotWritten) {
    WAVEFORMATEX format;
    FillWaveFormatEx(&format, 8000, 8, 1);
    // The fmt chunk is the 16-byte form, which has no place for an extra size, so a non-zero value
    // here must change neither its length nor the offsets after it.
    format.cbSize = 22;
    const auto b = HeaderBytes(5, format, 0);
    EXPECT_EQ(LoadLE32(&b[16]), 16u);
    EXPECT_EQ(std::memcmp(&b[36], "data", 4), 0);  // cbSize did not shift the data chunk
}

// Sizes are the fields' own 32 bits: past 2 GiB a host passes them wrapped into an int.
TEST(FillWaveHeaderTest, SizesAreUnsigned32BitValues) {
    WAVEFORMATEX format;
    FillWaveFormatEx(&format, 8000, 8, 1);
    // The value arrives as the int -1294967296 and has to be read as unsigned again; the RIFF size
    // is then 3000000000 + 36 + 12.
    const auto b = HeaderBytes(static_cast<int>(3000000000u), format, 12);
    EXPECT_EQ(LoadLE32(&b[4]), 3000000048u);
    EXPECT_EQ(LoadLE32(&b[40]), 3000000000u);
}

// Nothing is written for a missing record or for values its fields cannot hold.
TEST(WaveHelpersTest, NullAndOverflowingValuesAreRefused) {
    WAVEFORMATEX format;
    FillWaveFormatEx(&format, 8000, 8, 1);
    // At INT_MAX Hz and 24 bits, 65535 channels need a block align of 3 * 65535 = 196605, too
    // large for its field. Two channels need 6, which fits, but 6 * 2147483647 bytes a second do
    // not.
    const struct {
        const char* what;
        int sampleRate, bits, channels;
    } formats[] = {
        {"block align past 16 bits", INT_MAX, 24, 65535},
        {"block align of 65536", 8000, 8, 65536},
        {"bytes per second past 32 bits", INT_MAX, 24, 2},
        {"negative rate", -1, 16, 2},
        {"negative bits", 44100, -16, 2},
        {"bits past 16 bits", 44100, 65536, 1},
        {"negative channels", 44100, 16, -2},
    };
    for (const auto& c : formats) {
        WAVEFORMATEX out;
        std::memset(&out, 0xAB, sizeof out);
        EXPECT_EQ(FillWaveFormatEx(&out, c.sampleRate, c.bits, c.channels), -1) << c.what;
        // The pattern is still there when the values were checked before the first store.
        EXPECT_EQ(out.nChannels, 0xABAB) << c.what;
    }
    EXPECT_EQ(FillWaveFormatEx(nullptr, 44100, 16, 2), -1);
    // The largest values that still fit.
    WAVEFORMATEX largest;
    // The block align is 65535, the 16-bit maximum, and 65535 * 65537 = 4294967295 is exactly the
    // 32-bit one.
    EXPECT_EQ(FillWaveFormatEx(&largest, 65537, 8, 65535), 0);
    EXPECT_EQ(largest.nAvgBytesPerSec, 65535u * 65537u);

    WaveFileHeader header;
    std::memset(&header, 0xAB, sizeof header);
    // As unsigned, -1 is 4294967295 data bytes, so adding 36 and 1 passes 32 bits. Below, -37 is
    // 4294967259, and 36 more lands on 4294967295.
    EXPECT_EQ(FillWaveHeader(&header, -1, &format, 1), -1) << "RIFF size past 32 bits";
    EXPECT_EQ(header.riffSize, 0xABABABABu);
    EXPECT_EQ(FillWaveHeader(&header, -37, &format, 0), 0) << "the largest RIFF size";
    EXPECT_EQ(header.riffSize, 0xFFFFFFFFu);
    EXPECT_EQ(FillWaveHeader(nullptr, 10, &format, 0), -1);
    EXPECT_EQ(FillWaveHeader(&header, 10, nullptr, 0), -1);
}

}  // namespace
