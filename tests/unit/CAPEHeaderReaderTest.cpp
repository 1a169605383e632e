/*
 * Builds small APE files in memory and checks what CAPEHeaderReader makes of them. LocateMagic
 * must return the offset of the magic, or -1, and leave the stream at a defined position;
 * ReadStreamInfo must then fill an APEStreamInfo from the current or the legacy layout.
 * LocateCases is one table run over both a memory stream and an input that cannot seek, so both
 * kinds of input are held to the same answers. The fixtures write complete files, and each test
 * bends single fields or cuts bytes off to reach one rule. The later tests cover damaged,
 * truncated, reused and random headers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ape/info/CAPEHeaderReader.h"
#include "engine/ErrorCode.h"
#include "io/MemoryIO.h"
#include "support/ApeFixtures.h"
#include "support/HostStream.h"
#include "support/TestSeed.h"
#include "unit/StreamInput.h"

namespace {

using namespace audiodec;
using namespace audiodec::test;

// The limit is inclusive: a magic exactly kWindow bytes after the search start is found, one byte
// further is not.
constexpr int32_t kWindow = CAPEHeaderReader::kSearchWindow;

// The trailing space belongs to the magic, so a file that ends in "MAC" holds no match.
Bytes Magic() {
    return {'M', 'A', 'C', ' '};
}

// count bytes that never form the magic.
Bytes Noise(size_t count, uint8_t value = 0x55) {
    // The default 0x55 is neither a letter of the magic nor zero, so it cannot be taken for the
    // zero padding that is skipped after an ID3v2 tag.
    return Bytes(count, value);
}

// Fills up from the end of the prefix to offset with 0x55, then places the magic there. A prefix
// longer than offset would be cut, so callers pass an offset at or past its end.
Bytes WithMagicAt(size_t offset, size_t total, Bytes prefix = {}) {
    Bytes b = std::move(prefix);
    b.resize(offset, 0x55);
    Append(&b, Magic());
    // Without this test a total below offset + 4 would cut into the magic. As it is, such a total
    // just leaves the magic as the last four bytes.
    if (b.size() < total) {
        b.resize(total, 0x55);
    }
    return b;
}

// The expected value is an offset from the start of the file, or -1 for no match. It doubles as
// the stream position required after a successful LocateMagic(true).
struct LocateCase {
    std::string name;
    Bytes file;
    int expected;
};

std::vector<LocateCase> LocateCases() {
    std::vector<LocateCase> cases;
    cases.push_back({"at the start", WithMagicAt(0, 100), 0});
    {
        // The tag takes 10 header bytes plus 257 of body, so it ends at 267, and three zeros put
        // the magic at 270.
        Bytes f = Id3v2Tag(257, false);
        Append(&f, {0, 0, 0});
        Append(&f, Magic());
        cases.push_back({"ID3v2 with three zero bytes of padding", f, 270});
    }
    {
        // Size bytes with their top bits set: only seven bits of each count.
        Bytes f = Id3v2Tag(257, false);
        // 257 is stored seven bits at a time as 0, 0, 2, 1, and this turns the last byte into
        // 0x81. Counted whole it would give 256 + 129 = 385, and the search would start at 395,
        // beyond the magic at 267.
        f[9] |= 0x80;
        Append(&f, Magic());
        cases.push_back({"ID3v2 size bytes are masked to seven bits", f, 267});
    }
    {
        // With the footer flag the search starts at 277 and never sees a magic inside the
        // footer's place for a tag without one.
        Bytes f = Id3v2Tag(257, true);
        // The footer occupies 267 to 276. A search that ignored the footer flag would start at 267
        // and wrongly report 270.
        f[270] = 'M', f[271] = 'A', f[272] = 'C', f[273] = ' ';  // inside the footer
        // 277 bytes of tag and footer plus 23 of noise place the real magic at 300.
        Append(&f, Noise(23));
        Append(&f, Magic());
        cases.push_back({"ID3v2 with footer", f, 300});
    }
    {
        // Skipping the zeros reaches the end of the file, which must end the search with -1.
        Bytes f = Id3v2Tag(20, false);
        Append(&f, Bytes(200000, 0));
        cases.push_back({"ID3v2 padded to the end of the file", f, -1});
    }
    cases.push_back({"magic at the window limit", WithMagicAt(kWindow, kWindow + 10), kWindow});
    // All four bytes of the magic lie inside the file, so only the window can rule it out.
    cases.push_back({"magic one byte past the window", WithMagicAt(kWindow + 1, kWindow + 10), -1});
    {
        // The window counts from the end of the ID3v2 padding, not from the start of the file.
        Bytes prefix = Id3v2Tag(100, false);
        Append(&prefix, Bytes(1000, 0));
        // 110 bytes of tag plus 1000 zeros give 1110. The 0x55 filler added next is not zero, so
        // the padding ends exactly here and the window is measured from this offset.
        const size_t start = prefix.size();
        cases.push_back({"window after ID3v2 padding",
                         WithMagicAt(start + kWindow, start + kWindow + 4, prefix),
                         static_cast<int>(start + kWindow)});
        prefix = Id3v2Tag(100, false);
        Append(&prefix, Bytes(1000, 0));
        cases.push_back({"past the window after ID3v2 padding",
                         WithMagicAt(start + kWindow + 1, start + kWindow + 5, prefix), -1});
    }
    cases.push_back({"file of three bytes", {'M', 'A', 'C'}, -1});
    cases.push_back({"empty file", {}, -1});
    {
        // Three of the four bytes match at the very end, so a partial match must not be reported.
        Bytes f = Noise(5000);
        Append(&f, {'M', 'A', 'C'});
        cases.push_back({"magic cut off by the end of the file", f, -1});
    }
    cases.push_back({"magic as the last four bytes", WithMagicAt(4996, 5000), 4996});
    // Around the block boundaries of the search, wherever they fall: every offset near a
    // multiple of the block size, plus the four bytes read first.
    for (uint32_t base : {CAPEHeaderReader::kSearchBlock, 2 * CAPEHeaderReader::kSearchBlock}) {
        // Offsets -3 to -1 split the magic across a boundary at the multiple itself. If the four
        // bytes read first shift the boundary by four, offsets 1 to 3 split it instead. The range
        // covers both and the clean positions beside them.
        for (int delta = -5; delta <= 5; ++delta) {
            // A negative delta becomes a huge unsigned value, and the unsigned addition wraps
            // back, so base plus -5 is base - 5.
            const size_t at = base + static_cast<size_t>(delta);
            // Each offset is tried twice: with the magic ending the file, so that the last read
            // comes up short, and with filler up to three whole blocks.
            cases.push_back({"near block boundary, offset " + std::to_string(at),
                             WithMagicAt(at, at + 4), static_cast<int>(at)});
            cases.push_back({"near block boundary with a tail, offset " + std::to_string(at),
                             WithMagicAt(at, 3 * CAPEHeaderReader::kSearchBlock),
                             static_cast<int>(at)});
        }
    }
    return cases;
}

TEST(CAPEHeaderReader, LocateMagicFindsTheStreamLikeAByteByByteSearch) {
    for (const LocateCase& c : LocateCases()) {
        SCOPED_TRACE(c.name);
        MemoryIO io(c.file);
        // The search must begin at the start of the file wherever the stream stands. No case
        // expects a magic at 3, so a restored position cannot be confused with a found one.
        io.Seek(3, SEEK_FROM_START);
        CAPEHeaderReader reader(&io);
        EXPECT_EQ(reader.LocateMagic(false), c.expected);
        if (c.file.size() >= 3) {
            // Without positionAfter the position is restored, except when the first four
            // bytes at the search start cannot be read.
            if (c.expected >= 0) {
                EXPECT_EQ(io.GetPosition(), 3);
            }
        }
        // The same reader searches again, so the result must not depend on what the first call
        // left behind.
        EXPECT_EQ(reader.LocateMagic(true), c.expected);
        if (c.expected >= 0) {
            EXPECT_EQ(io.GetPosition(), c.expected);
        }
    }
}

// A pipe read front to back finds the same stream, and leaves itself at the magic.
TEST(CAPEHeaderReader, LocateMagicWorksOnAnInputThatCannotSeek) {
    for (const LocateCase& c : LocateCases()) {
        SCOPED_TRACE(c.name);
        HostStream host(c.file, false, 5000);
        auto ioInput = test::HostInputIO(host);
        CIO& io = *ioInput;
        EXPECT_EQ(CAPEHeaderReader(&io).LocateMagic(true), c.expected);
        // The position is checked only after a match; for a failed search on such an input this
        // test demands just the -1.
        if (c.expected >= 0) {
            EXPECT_EQ(io.GetPosition(), c.expected);
        }
    }
}

TEST(CAPEHeaderReader, LocateMagicPositionsAfterFailure) {
    // Not found inside a long file: back where it was.
    MemoryIO io(Noise(10000));
    io.Seek(1234, SEEK_FROM_START);
    // Even with positioning requested, a failed search has no magic to move to, so the caller's
    // 1234 must come back.
    EXPECT_EQ(CAPEHeaderReader(&io).LocateMagic(true), -1);
    EXPECT_EQ(io.GetPosition(), 1234);
    // Fewer than four bytes at the search start: left where the short read ended.
    MemoryIO shortIo(Bytes{'M', 'A'});
    shortIo.Seek(1, SEEK_FROM_START);
    EXPECT_EQ(CAPEHeaderReader(&shortIo).LocateMagic(false), -1);
    // The search reads from offset 0, gets two of the four bytes and stops at 2, neither at its
    // starting point nor at the caller's 1.
    EXPECT_EQ(shortIo.GetPosition(), 2);
}

TEST(CAPEHeaderReader, RejectingALargeFileTakesFewReads) {
    MemoryIO io(Noise(10 * 1024 * 1024));
    EXPECT_EQ(CAPEHeaderReader(&io).LocateMagic(false), -1);
    // The window is 1 MiB: about 16 block reads, not a million single bytes.
    EXPECT_LE(io.ReadCalls(), 40);
    // A long run of ID3v2 padding is skipped in blocks too.
    Bytes padded = Id3v2Tag(10, false);
    // The zeros run from the end of the tag to 8 MiB. That is far beyond the 1 MiB window, so the
    // match also shows that padding does not use the window up.
    padded.resize(8 * 1024 * 1024, 0);
    Append(&padded, Magic());
    MemoryIO paddedIo(padded);
    EXPECT_EQ(CAPEHeaderReader(&paddedIo).LocateMagic(false), 8 * 1024 * 1024);
    // At 64 KiB a read, 8 MiB takes 128 calls, which leaves room for the few small reads around
    // them.
    EXPECT_LE(paddedIo.ReadCalls(), 200);
}

TEST(CAPEHeaderReader, ReadFailureEndsTheSearch) {
    // The magic is present and within the window, so -1 can come only from the failing read.
    MemoryIO io(WithMagicAt(200000, 200004));
    io.FailReadsAfter(2);  // the ID3v2 probe and the first four bytes succeed
    EXPECT_EQ(CAPEHeaderReader(&io).LocateMagic(false), -1);
}

// A reader may be built over a null input; the error is reported when ReadStreamInfo is called. A
// null record gets the same code.
TEST(CAPEHeaderReader, MissingInputGivesNoInput) {
    APEStreamInfo info;
    EXPECT_EQ(CAPEHeaderReader(nullptr).ReadStreamInfo(&info), ERR_NO_INPUT);
    MemoryIO io(BuildCurrent({}));
    EXPECT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(nullptr), ERR_NO_INPUT);
}

TEST(CAPEHeaderReader, CurrentLayoutFillsTheRecord) {
    CurrentLayout l;
    l.prefix = Id3v2Tag(257, false);
    Append(&l.prefix, {0, 0, 0});
    l.wavTrailerLength = 12;
    l.compressionLevel = 4000;
    l.formatFlags = 0x0040;  // not examined, kept as stored
    const Bytes file = BuildCurrent(l);
    MemoryIO io(file);
    APEStreamInfo info;
    ASSERT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
    EXPECT_EQ(info.streamOffset, 270);
    EXPECT_EQ(info.fileVersion, 3990);
    EXPECT_EQ(info.compressionLevel, 4000);
    EXPECT_EQ(info.formatFlags, 0x0040);
    EXPECT_EQ(info.frameCount, 3);
    EXPECT_EQ(info.blocksPerFrame, 73728);
    EXPECT_EQ(info.lastFrameBlocks, 100);
    // The last frame has its own length: (3 - 1) * 73728 + 100 = 147556.
    EXPECT_EQ(info.blockCount, 147556);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(info.bytesPerSample, 2);
    EXPECT_EQ(info.blockAlign, 4);
    // 44100 * 4 bytes * 8 bits is 1411.2 kbit/s, with the fraction dropped.
    EXPECT_EQ(info.pcmKbps, 1411);
    EXPECT_EQ(info.pcmDataLength, 147556 * 4);
    EXPECT_EQ(info.wavHeaderLength, 44);
    EXPECT_EQ(info.wavTrailerLength, 12);
    EXPECT_EQ(info.wavFileLength, 147556 * 4 + 44 + 12);
    // The length covers the whole file, including the ID3v2 tag in front of the stream.
    EXPECT_EQ(info.fileLength, static_cast<int32_t>(file.size()));
    // The exact quotient is about 3345.9, so the value is truncated, not rounded.
    EXPECT_EQ(info.durationMs, 3345);  // 147556 / 44.1
    // Bits per millisecond equal kilobits per second. The divisor is the truncated 3345, so using
    // the exact duration could change the result.
    EXPECT_EQ(info.averageKbps,
              static_cast<int32_t>(static_cast<double>(file.size()) * 8.0 / 3345));
    ASSERT_EQ(info.seekEntryCount, 3);
    EXPECT_EQ(info.frameOffsets[0], 0u);
    EXPECT_EQ(info.frameOffsets[1], 1000u);
    EXPECT_EQ(info.frameOffsets[2], 2000u);
    EXPECT_EQ(info.frameBitOffsets, nullptr);
    ASSERT_NE(info.storedWavHeader, nullptr);
    EXPECT_EQ(std::memcmp(info.storedWavHeader.get(), SampleWavHeader().data(), 44), 0);
    ASSERT_NE(info.descriptorCopy, nullptr);
    // The copy starts at the stream offset, 270, not at the start of the file.
    EXPECT_EQ(std::memcmp(info.descriptorCopy.get(), file.data() + 270, 52), 0);
}

// Each case changes one part of the layout, and the common checks then show whether the parts
// behind it are still found.
TEST(CAPEHeaderReader, CurrentLayoutVariants) {
    struct Case {
        std::string name;
        CurrentLayout layout;
        int32_t seekEntries, blockCount, wavHeaderLength;
        bool storedHeader;
    };
    std::vector<Case> cases;
    {
        CurrentLayout l;
        l.descriptorLength = 60;  // the header block starts 8 bytes later
        cases.push_back({"long descriptor", l, 3, 147556, 44, true});
    }
    {
        CurrentLayout l;
        l.headerLength = 32;  // the seek table starts 8 bytes later
        cases.push_back({"long header block", l, 3, 147556, 44, true});
    }
    {
        CurrentLayout l;
        // 10 / 4 gives two whole entries. The two zeros inserted below become wavHeader[0] and
        // wavHeader[1], and the last check of the loop expects the stored header to begin with
        // wavHeader[0]. The vector now holds 46 bytes, so the length is set to 44 by hand.
        l.seekTableLength = 10;  // the remainder of 2 bytes is dropped
        l.seekTable = {0, 1000};
        l.wavHeader.insert(l.wavHeader.begin(), {0, 0});
        l.wavHeaderLength = 44;
        cases.push_back({"seek table of 10 bytes", l, 2, 147556, 44, true});
    }
    {
        CurrentLayout l;
        // This flag means that the file stores no WAV header. The length is still reported as 44,
        // but storedWavHeader stays null.
        l.formatFlags = 0x0020;
        cases.push_back({"generated WAV header", l, 3, 147556, 44, false});
    }
    {
        CurrentLayout l;
        // Zero frames must give zero blocks, not (0 - 1) * 73728 + 100. This layout accepts such a
        // file, while the legacy one refuses it.
        l.frameCount = 0;
        l.seekTable = {};
        cases.push_back({"no frames", l, 0, 0, 44, true});
    }
    {
        CurrentLayout l;
        l.wavHeader = Bytes(60, 0x77);
        cases.push_back({"60-byte stored WAV header", l, 3, 147556, 60, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryIO io(BuildCurrent(c.layout));
        APEStreamInfo info;
        ASSERT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
        EXPECT_EQ(info.seekEntryCount, c.seekEntries);
        EXPECT_EQ(info.blockCount, c.blockCount);
        EXPECT_EQ(info.blocksPerFrame, 73728);  // read from the right place
        EXPECT_EQ(info.sampleRate, 44100);
        EXPECT_EQ(info.wavHeaderLength, c.wavHeaderLength);
        EXPECT_EQ(info.storedWavHeader != nullptr, c.storedHeader);
        // The case without frames has no entry 1 to look at.
        if (c.seekEntries > 1) {
            EXPECT_EQ(info.frameOffsets[1], 1000u);
        }
        // With a duration of 0 the average bit rate must be set to 0 rather than divided out.
        if (c.blockCount == 0) {
            EXPECT_EQ(info.pcmDataLength, 0);
            EXPECT_EQ(info.durationMs, 0);
            EXPECT_EQ(info.averageKbps, 0);
        }
        if (c.storedHeader) {
            EXPECT_EQ(info.storedWavHeader[0], c.layout.wavHeader[0]);
        }
    }
}

TEST(CAPEHeaderReader, DerivedValues) {
    {
        // 441,000 blocks at 44.1 kHz in a file of 1,250,000 bytes.
        CurrentLayout l;
        // With one frame the block count is just lastFrameBlocks. 441000 is more than
        // blocksPerFrame and must not be clamped.
        l.frameCount = 1;
        l.lastFrameBlocks = 441000;
        l.seekTable = {0};
        // A first build measures everything except the frame data; the rest is then filled to
        // reach 1,250,000 bytes. That gives 1250000 * 8 / 10000 ms = 1000 kbit/s.
        const size_t headers = BuildCurrent(l).size() - l.frameDataBytes;
        l.frameDataBytes = static_cast<uint32_t>(1250000 - headers);
        MemoryIO io(BuildCurrent(l));
        APEStreamInfo info;
        ASSERT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
        EXPECT_EQ(info.fileLength, 1250000);
        EXPECT_EQ(info.durationMs, 10000);
        EXPECT_EQ(info.averageKbps, 1000);
    }
    {
        // No sample rate: no duration and no bit rate, and no undefined conversion.
        CurrentLayout l;
        l.sampleRate = 0;
        MemoryIO io(BuildCurrent(l));
        APEStreamInfo info;
        ASSERT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
        EXPECT_EQ(info.durationMs, 0);
        EXPECT_EQ(info.averageKbps, 0);
        EXPECT_EQ(info.pcmKbps, 0);
    }
    {
        // Values far outside the usual: the block count is exact in 64 bits and the
        // floating-point results stay inside the 32-bit range.
        CurrentLayout l;
        // The seek table carries its own length in this layout, so a huge frame count does not ask
        // for a huge table.
        l.frameCount = 0x7FFFFFFF;
        l.blocksPerFrame = 0x7FFFFFFF;
        l.sampleRate = 1;
        MemoryIO io(BuildCurrent(l));
        APEStreamInfo info;
        ASSERT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
        // The product is about 4.6e18 and still fits in a signed 64-bit integer. At 1 Hz the
        // duration in milliseconds is far beyond 32 bits, so it must stop at INT32_MAX.
        EXPECT_EQ(info.blockCount, int64_t{0x7FFFFFFE} * 0x7FFFFFFF + 100);
        EXPECT_EQ(info.durationMs, INT32_MAX);
    }
}

// Legacy headers store no frame size, so it has to follow from version and level. The cases sit on
// both sides of each switch: 294912 at 3950, 73728 at 3900, and at 3800 and 3850 only level 4000
// gets 73728 while lower levels get 9216. The table of seek bits is expected at 3800 but no longer
// at 3810.
TEST(CAPEHeaderReader, LegacyLayouts) {
    struct Case {
        std::string name;
        uint16_t version, level, flags;
        int32_t blocksPerFrame, bits, seekEntries;
        bool bitTable;
    };
    const Case cases[] = {
        {"3970", 3970, 2000, 0, 294912, 16, 3, false},
        {"3950", 3950, 2000, 0, 294912, 16, 3, false},
        {"3920", 3920, 2000, 0, 73728, 16, 3, false},
        {"3900", 3900, 1000, 0, 73728, 16, 3, false},
        {"3850 extra high", 3850, 4000, 0, 73728, 16, 3, false},
        {"3850 high", 3850, 3000, 0, 9216, 16, 3, false},
        {"3810", 3810, 2000, 0, 9216, 16, 3, false},
        {"3800 loads the seek bits", 3800, 2000, 0, 9216, 16, 3, true},
        {"3800 extra high", 3800, 4000, 0, 73728, 16, 3, true},
        {"3790", 3790, 4000, 0, 9216, 16, 3, true},
        {"8 bit", 3950, 2000, 0x0001, 294912, 8, 3, false},
        {"24 bit", 3950, 2000, 0x0008, 294912, 24, 3, false},
        {"8 bit wins over 24", 3950, 2000, 0x0009, 294912, 8, 3, false},
        {"seek entry count", 3950, 2000, 0x0010, 294912, 16, 2, false},
        {"extra word and seek entry count", 3950, 2000, 0x0014, 294912, 16, 2, false},
        {"extra word", 3950, 2000, 0x0004, 294912, 16, 3, false},
        {"generated header", 3950, 2000, 0x0020, 294912, 16, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LegacyLayout l;
        l.fileVersion = c.version;
        l.compressionLevel = c.level;
        l.formatFlags = c.flags;
        l.seekEntryCount = 2;  // differs from frameCount so the source shows
        l.extraWord = 7;       // would be read as a count if not skipped
        // The stored table must have as many entries as the reader will take, or the WAV header
        // behind it would be read from the wrong place.
        l.seekTable.resize(static_cast<size_t>(c.seekEntries));
        l.wavTrailerLength = 9;
        l.prefix = Noise(17, 0x01);
        MemoryIO io(BuildLegacy(l));
        APEStreamInfo info;
        ASSERT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
        EXPECT_EQ(info.streamOffset, 17);
        EXPECT_EQ(info.fileVersion, c.version);
        EXPECT_EQ(info.compressionLevel, c.level);
        EXPECT_EQ(info.formatFlags, c.flags);
        EXPECT_EQ(info.blocksPerFrame, c.blocksPerFrame);
        EXPECT_EQ(info.bitsPerSample, c.bits);
        EXPECT_EQ(info.bytesPerSample, c.bits / 8);
        EXPECT_EQ(info.blockAlign, c.bits / 8 * 2);
        // The fixture has three frames: at 294912 blocks each this is 2 * 294912 + 100 = 589924.
        EXPECT_EQ(info.blockCount, 2 * c.blocksPerFrame + 100);
        EXPECT_EQ(info.wavTrailerLength, 9);
        ASSERT_EQ(info.seekEntryCount, c.seekEntries);
        EXPECT_EQ(info.frameOffsets[1], 1000u);  // after the WAV header, if stored
        EXPECT_EQ(info.frameBitOffsets != nullptr, c.bitTable);
        if (c.bitTable) {
            EXPECT_EQ(info.frameBitOffsets[2], 3);
        }
        const bool generated = (c.flags & 0x0020) != 0;
        EXPECT_EQ(info.wavHeaderLength, 44);
        ASSERT_EQ(info.storedWavHeader != nullptr, !generated);
        if (!generated) {
            EXPECT_EQ(std::memcmp(info.storedWavHeader.get(), SampleWavHeader().data(), 44), 0);
        }
        // The legacy layout has no descriptor block, so there is nothing to copy.
        EXPECT_EQ(info.descriptorCopy, nullptr);
    }
}

TEST(CAPEHeaderReader, DamagedOrHostileHeadersFail) {
    struct Case {
        std::string name;
        Bytes file;
    };
    std::vector<Case> cases;
    {
        LegacyLayout l;
        // The same count of zero is accepted in the current layout.
        l.frameCount = 0;
        cases.push_back({"legacy without frames", BuildLegacy(l)});
    }
    {
        CurrentLayout l;
        l.seekTableLength = 0xFFFFFFFC;  // 4 GiB of seek table in a small file
        cases.push_back({"seek table larger than the file", BuildCurrent(l)});
    }
    {
        CurrentLayout l;
        // Still positive as a signed 32-bit number, so only a comparison with the file size can
        // refuse it.
        l.wavHeaderLength = 0x7FFFFFF0;
        cases.push_back({"WAV header larger than the file", BuildCurrent(l)});
    }
    {
        CurrentLayout l;
        // As a signed 32-bit number this is negative and would pass a plain "larger than the file"
        // test, so the sign needs a check of its own.
        l.wavHeaderLength = 0x80000000;
        cases.push_back({"negative WAV header length", BuildCurrent(l)});
    }
    {
        CurrentLayout l;
        l.descriptorLength = 0x80000000;
        cases.push_back({"descriptor length out of range", BuildCurrent(l)});
    }
    {
        LegacyLayout l;
        l.formatFlags = 0x0010;
        // Four bytes an entry make 0x100000004, which is 4 once cut to 32 bits and would look like
        // a tiny table.
        l.seekEntryCount = 0x40000001;  // the byte count overflows 32 bits
        cases.push_back({"legacy seek entry count overflows", BuildLegacy(l)});
    }
    {
        LegacyLayout l;
        l.formatFlags = 0x0010;
        // 64 MiB of table does not overflow, so here the file size has to be the limit.
        l.seekEntryCount = 0x01000000;
        cases.push_back({"legacy seek table larger than the file", BuildLegacy(l)});
    }
    {
        LegacyLayout l;
        l.frameCount = 0xFFFFFFFF;  // also the seek entry count
        cases.push_back({"legacy negative frame count", BuildLegacy(l)});
    }
    {
        LegacyLayout l;
        l.fileVersion = 3700;
        l.formatFlags = 0x0010;
        l.seekEntryCount = 700;  // 2800 bytes of table fit, 700 bit bytes too ...
        l.frameDataBytes = 0;
        l.seekBits = {};
        l.seekTable = {};
        l.wavHeaderLength = 0x10000000;  // ... but the WAV header does not
        l.wavHeader = {};
        cases.push_back({"legacy WAV header larger than the file", BuildLegacy(l)});
    }
    cases.push_back({"not APE", Noise(3000)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryIO io(c.file);
        APEStreamInfo info;
        EXPECT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), -1);
    }
}

// Bytes beyond the end of the file count as zeros and the analysis still succeeds, as long as the
// announced lengths fit the file size.
TEST(CAPEHeaderReader, ShortFilesReadAsZeros) {
    {
        // The seek table is cut off after its first entry.
        CurrentLayout l;
        l.seekTable = {500, 1000, 2000, 3000};
        l.frameDataBytes = 0;
        // With no stored WAV header and no frame data the seek table ends the file. Cutting 12 of
        // its 16 bytes leaves just the entry 500.
        l.formatFlags = 0x0020;
        Bytes file = BuildCurrent(l);
        file.resize(file.size() - 12);
        MemoryIO io(file);
        APEStreamInfo info;
        ASSERT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
        ASSERT_EQ(info.seekEntryCount, 4);
        EXPECT_EQ(info.frameOffsets[0], 500u);
        EXPECT_EQ(info.frameOffsets[1], 0u);
        EXPECT_EQ(info.frameOffsets[3], 0u);
    }
    {
        // The file ends inside the header block, after the last-frame block count.
        Bytes file = BuildCurrent({});
        // 52 bytes of descriptor and the first 12 of the header block remain. The descriptor still
        // announces the seek table, so frameOffsets exists and reads as zero.
        file.resize(52 + 12);
        MemoryIO io(file);
        APEStreamInfo info;
        ASSERT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
        EXPECT_EQ(info.lastFrameBlocks, 100);
        EXPECT_EQ(info.frameCount, 0);
        EXPECT_EQ(info.bitsPerSample, 0);
        EXPECT_EQ(info.sampleRate, 0);
        EXPECT_EQ(info.durationMs, 0);
        EXPECT_EQ(info.frameOffsets[0], 0u);
    }
    {
        // A legacy header cut off after its frame count.
        LegacyLayout l;
        l.formatFlags = 0x0020;
        Bytes file = BuildLegacy(l);
        // The frame count ends at byte 28, so it survives and still supplies the three seek
        // entries, while the last-frame block count behind it reads as zero.
        file.resize(28);
        MemoryIO io(file);
        APEStreamInfo info;
        EXPECT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
        EXPECT_EQ(info.lastFrameBlocks, 0);
        EXPECT_EQ(info.seekEntryCount, 3);
        EXPECT_EQ(info.frameOffsets[2], 0u);
    }
}

// The first file fills the bit table and the stored WAV header, and the second has neither. Both
// pointers must be reset, or the record would mix two files.
TEST(CAPEHeaderReader, ANewAnalysisReplacesTheOld) {
    LegacyLayout old;
    old.fileVersion = 3800;
    MemoryIO legacyIo(BuildLegacy(old));
    APEStreamInfo info;
    ASSERT_EQ(CAPEHeaderReader(&legacyIo).ReadStreamInfo(&info), 0);
    ASSERT_NE(info.frameBitOffsets, nullptr);
    CurrentLayout current;
    current.formatFlags = 0x0020;
    MemoryIO currentIo(BuildCurrent(current));
    ASSERT_EQ(CAPEHeaderReader(&currentIo).ReadStreamInfo(&info), 0);
    EXPECT_EQ(info.frameBitOffsets, nullptr);
    EXPECT_EQ(info.storedWavHeader, nullptr);
    EXPECT_EQ(info.fileVersion, 3990);
}

TEST(CAPEHeaderReader, RandomHeadersNeverMisbehave) {
    // Random descriptor and header bytes behind the magic; the sanitizer build checks the rest.
    const uint32_t seed = audiodec::test::TestSeed();
    // The seed is printed with a failure, so the same headers can be generated again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 3000; ++round) {
        Bytes file = Magic();
        // Even rounds take the current layout; odd rounds run through odd versions from 3701 to
        // 3979 and take the legacy one.
        const auto version = static_cast<uint16_t>(round % 2 == 0 ? 3990 : 3700 + round % 280);
        AppendLE16(&file, version);
        const size_t extra = random() % 200;
        for (size_t i = 0; i < extra; ++i) {
            // Mostly small bytes, so lengths that fit the file come up too.
            file.push_back(static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 8));
        }
        MemoryIO io(file);
        APEStreamInfo info;
        const int result = CAPEHeaderReader(&io).ReadStreamInfo(&info);
        ASSERT_TRUE(result == 0 || result == -1) << result;
        if (result == 0) {
            // An accepted header never claims a seek table larger than its file. The count is
            // widened before the multiplication so that the check itself cannot overflow.
            ASSERT_LE(static_cast<int64_t>(info.seekEntryCount) * 4, int64_t{info.fileLength});
        }
    }
}

}  // namespace
