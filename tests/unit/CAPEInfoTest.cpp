/*
 * Tests CAPEInfo on APE files built from layout descriptions, mostly in memory. TenFrames
 * describes the main file, BuildCurrent turns it into bytes, and Opened hands them to a CAPEInfo
 * while keeping a pointer to the MemoryIO, so a test can check results, read counts, file position
 * and content. Many expected numbers follow from that one layout, so a change to TenFrames reaches
 * into many tests. The last group opens files by path in a temporary folder and covers failing
 * paths, ownership of a given tag store and when the tag is read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "ape/format/ByteOrder.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"
#include "engine/ErrorCode.h"
#include "io/MemoryIO.h"
#include "support/ApeFixtures.h"
#include "support/TempDir.h"

namespace {

using namespace audiodec;
using namespace audiodec::test;

// An analysed in-memory file, with the memory file kept visible for read counts.
struct Opened {
    explicit Opened(const Bytes& bytes, bool readTagNow = true) {
        auto io = std::make_unique<MemoryIO>(bytes);
        // The pointer is taken before the move, since io is empty afterwards. The MemoryIO then
        // belongs to info, so memory is borrowed and good only while info holds the file.
        memory = io.get();
        info = std::make_unique<CAPEInfo>(&error, std::move(io), readTagNow);
    }
    intptr_t Q(int id, intptr_t p1 = 0, intptr_t p2 = 0) { return info->QueryInfo(id, p1, p2); }

    int error = -99;
    MemoryIO* memory = nullptr;
    std::unique_ptr<CAPEInfo> info;
};

// Ten frames behind an ID3v2 tag (stream offset 270), a 12-byte WAV trailer and a 132-byte
// APE tag at the end.
CurrentLayout TenFrames() {
    CurrentLayout l;
    // The 10-byte ID3v2 header, 257 bytes of content and three zero bytes of padding give 270, so
    // the stream's start is found only if the padding is skipped too.
    l.prefix = Id3v2Tag(257, false);
    Append(&l.prefix, {0, 0, 0});
    l.frameCount = 10;
    l.seekTable.clear();
    for (uint32_t i = 0; i < 10; ++i) {
        // Entries count from the start of the stream: 1000, 101000 and so on up to 901000, so each
        // frame but the last is 100000 bytes long.
        l.seekTable.push_back(1000 + i * 100000);
    }
    l.frameDataBytes = 1000000;
    l.wavTrailerLength = 12;
    l.tail = {'t', 'r', 'a', 'i', 'l', 'e', 'r', ' ', 'x', 'y', 'z', '!'};
    Append(&l.tail, ApeTagFooterOnly(132));
    return l;
}

// Nine frames of 73728 blocks and a last one of 100 make 663652 blocks. At 4 bytes each that is
// 2654608 PCM bytes, and the WAV file adds 44 header and 12 trailer bytes. The PCM rate is 44100 *
// 4 * 8 / 1000 = 1411 with the fraction cut. Ids the analysis has no answer for give -1.
TEST(CAPEInfo, PlainQueriesAnswerTheRecord) {
    const Bytes file = BuildCurrent(TenFrames());
    Opened f(file);
    ASSERT_EQ(f.error, 0);
    const auto* record = reinterpret_cast<const APEStreamInfo*>(f.Q(QUERY_STREAM_INFO));
    ASSERT_NE(record, nullptr);
    const struct {
        int id;
        int32_t expected;
    } cases[] = {
        {QUERY_FILE_VERSION, 3990},
        {QUERY_COMPRESSION_LEVEL, 2000},
        {QUERY_FORMAT_FLAGS, 0},
        {QUERY_SAMPLE_RATE, 44100},
        {QUERY_BITS_PER_SAMPLE, 16},
        {QUERY_BYTES_PER_SAMPLE, 2},
        {QUERY_CHANNEL_COUNT, 2},
        {QUERY_BLOCK_ALIGN, 4},
        {QUERY_BLOCKS_PER_FRAME, 73728},
        {QUERY_LAST_FRAME_BLOCKS, 100},
        {QUERY_FRAME_COUNT, 10},
        {QUERY_WAV_HEADER_LENGTH, 44},
        {QUERY_WAV_TRAILER_LENGTH, 12},
        {QUERY_PCM_DATA_LENGTH, (9 * 73728 + 100) * 4},
        {QUERY_WAV_FILE_LENGTH, (9 * 73728 + 100) * 4 + 56},
        {QUERY_FILE_LENGTH, static_cast<int32_t>(file.size())},
        {QUERY_BLOCK_COUNT, 9 * 73728 + 100},
        {QUERY_DURATION_MS, record->durationMs},
        {QUERY_AVERAGE_KBPS, record->averageKbps},
        {QUERY_PCM_KBPS, 1411},
        {1021, -1},
        {999, -1},
        {QUERY_POSITION_BLOCKS, -1},
        {QUERY_RANGE_KBPS, -1},
        {3001, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(f.Q(c.id), c.expected);
    }
    EXPECT_EQ(record->fileVersion, f.Q(QUERY_FILE_VERSION));
    // 663652 * 1000 / 44100 is 15048.8, and the fraction is cut off, not rounded.
    EXPECT_EQ(record->durationMs, 15048);  // 663,652 blocks at 44.1 kHz
    EXPECT_EQ(f.Q(QUERY_IO), reinterpret_cast<intptr_t>(f.memory));
    auto* tag = reinterpret_cast<CAPETagStore*>(f.Q(QUERY_TAG));
    ASSERT_NE(tag, nullptr);
    EXPECT_TRUE(tag->TagWasRead());
    EXPECT_EQ(tag->TagLength(), 132);
}

// Frame offsets are file positions: the stream offset 270 plus the seek entry, so 901270 for frame
// 9. A bad index gives 0 for offsets but -1 for blocks and lengths, so callers have to know which
// value means failure. No entry follows the last frame, so its length runs to the end of the frame
// data, found here by taking trailer and tag off the file size.
TEST(CAPEInfo, FrameQueries) {
    const Bytes file = BuildCurrent(TenFrames());
    Opened f(file);
    ASSERT_EQ(f.error, 0);
    const int32_t size = static_cast<int32_t>(file.size());
    const struct {
        int id;
        intptr_t frame;
        int32_t expected;
    } cases[] = {
        {QUERY_FRAME_OFFSET, 0, 1270},  // 270 + the first seek entry
        {QUERY_FRAME_OFFSET, 9, 270 + 1000 + 900000},
        {QUERY_FRAME_OFFSET, 10, 0},
        {QUERY_FRAME_OFFSET, -1, 0},
        {QUERY_FRAME_BLOCKS, 0, 73728},
        {QUERY_FRAME_BLOCKS, 9, 100},
        {QUERY_FRAME_BLOCKS, 10, -1},
        {QUERY_FRAME_BLOCKS, -1, -1},
        {QUERY_FRAME_LENGTH, 0, 100000},
        {QUERY_FRAME_LENGTH, 8, 100000},
        {QUERY_FRAME_LENGTH, 9, size - 12 - 132 - (270 + 1000 + 900000)},
        {QUERY_FRAME_LENGTH, 10, -1},
        {QUERY_FRAME_LENGTH, -1, -1},
        {QUERY_FRAME_KBPS, 0, 800000 / 1671},  // 73,728 blocks at 44.1 kHz: 1671 ms
        {QUERY_FRAME_KBPS, 10, 0},
        {QUERY_FRAME_BIT_OFFSET, 0, 0},  // no seek bits after 3800
        {QUERY_FRAME_BIT_OFFSET, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " frame " + std::to_string(c.frame));
        EXPECT_EQ(f.Q(c.id, c.frame), c.expected);
    }
    EXPECT_EQ(f.Q(QUERY_FRAME_KBPS, 0), 478);
    // An index far beyond 32 bits is out of range, not truncated into it.
    EXPECT_EQ(f.Q(QUERY_FRAME_BLOCKS, intptr_t{1} << 40), -1);
}

// The header counts five frames but the tables have two entries. Frames 0 and 1 take their offset
// and bit offset from the tables; frames 2 to 4 exist by count yet have no entry, and must answer
// 0 instead of reading past the end.
TEST(CAPEInfo, SeekTablesShorterThanTheFrameCountAreNotOverrun) {
    LegacyLayout l;
    l.fileVersion = 3800;
    l.formatFlags = 0x0010;
    l.frameCount = 5;
    l.seekEntryCount = 2;
    l.seekTable = {10, 20};
    l.seekBits = {7, 9};
    Opened f(BuildLegacy(l));
    ASSERT_EQ(f.error, 0);
    const int32_t stream = 0;
    EXPECT_EQ(f.Q(QUERY_FRAME_OFFSET, 1), stream + 20);
    EXPECT_EQ(f.Q(QUERY_FRAME_BIT_OFFSET, 1), 9);
    EXPECT_EQ(f.Q(QUERY_FRAME_BIT_OFFSET, 0), 7);
    for (intptr_t frame = 2; frame < 5; ++frame) {
        EXPECT_EQ(f.Q(QUERY_FRAME_OFFSET, frame), 0);
        EXPECT_EQ(f.Q(QUERY_FRAME_BIT_OFFSET, frame), 0);
    }
}

TEST(CAPEInfo, WavHeaderData) {
    {
        CurrentLayout l = TenFrames();
        l.formatFlags = 0x0020;
        Opened f(BuildCurrent(l));
        ASSERT_EQ(f.error, 0);
        uint8_t header[60];
        // The 0xEE fill makes stray writes visible: a refused capacity must leave the buffer as it
        // was, and a larger one must stay untouched behind the 44 header bytes.
        std::memset(header, 0xEE, sizeof header);
        EXPECT_EQ(f.Q(QUERY_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(header), 43), -1);
        EXPECT_EQ(f.Q(QUERY_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(header), -1), -1);
        EXPECT_EQ(header[0], 0xEE);
        ASSERT_EQ(f.Q(QUERY_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(header), 44), 0);
        const int32_t pcm = static_cast<int32_t>(f.Q(QUERY_PCM_DATA_LENGTH));
        EXPECT_EQ(std::memcmp(header, "RIFF", 4), 0);
        // The RIFF size leaves out the first 8 bytes of the file, so 36 of the 44 header bytes
        // count, along with PCM data and trailer: 2654608 + 12 + 36 = 2654656.
        EXPECT_EQ(LoadLE32(header + 4), static_cast<uint32_t>(pcm + 12 + 36));
        EXPECT_EQ(std::memcmp(header + 36, "data", 4), 0);
        EXPECT_EQ(LoadLE32(header + 40), static_cast<uint32_t>(pcm));
        EXPECT_EQ(LoadLE16(header + 22), 2);       // channels
        EXPECT_EQ(LoadLE32(header + 24), 44100u);  // rate
        EXPECT_EQ(header[44], 0xEE);               // nothing past the header
    }
    {
        CurrentLayout l = TenFrames();
        Opened f(BuildCurrent(l));
        ASSERT_EQ(f.error, 0);
        uint8_t header[44];
        std::memset(header, 0xEE, sizeof header);
        EXPECT_EQ(f.Q(QUERY_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(header), 40), -1);
        EXPECT_EQ(header[0], 0xEE);
        ASSERT_EQ(f.Q(QUERY_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(header), 44), 0);
        EXPECT_EQ(std::memcmp(header, SampleWavHeader().data(), 44), 0);
        EXPECT_EQ(f.Q(QUERY_WAV_HEADER_DATA, 0, 44), -1);  // no destination
    }
}

TEST(CAPEInfo, WavTrailerData) {
    {
        const Bytes file = BuildCurrent(TenFrames());
        Opened f(file);
        ASSERT_EQ(f.error, 0);
        // A position unrelated to the trailer, so the check at the end of the block shows that the
        // query puts the file position back after its own reads.
        f.memory->Seek(777, SEEK_FROM_START);
        uint8_t trailer[16];
        std::memset(trailer, 0xEE, sizeof trailer);
        EXPECT_EQ(f.Q(QUERY_WAV_TRAILER_DATA, reinterpret_cast<intptr_t>(trailer), 11), -1);
        ASSERT_EQ(f.Q(QUERY_WAV_TRAILER_DATA, reinterpret_cast<intptr_t>(trailer), 16), 0);
        // The 12 bytes that start 144 bytes before the end of the file.
        EXPECT_EQ(std::memcmp(trailer, file.data() + file.size() - 144, 12), 0);
        EXPECT_EQ(std::memcmp(trailer, "trailer xyz!", 12), 0);
        EXPECT_EQ(trailer[12], 0xEE);
        EXPECT_EQ(f.memory->GetPosition(), 777);
    }
    {
        CurrentLayout l = TenFrames();
        // The 12 bytes of trailer text are still in the file, but the header's length of 0
        // decides, so the query succeeds with nothing to copy and makes no read call.
        l.wavTrailerLength = 0;
        Opened f(BuildCurrent(l));
        ASSERT_EQ(f.error, 0);
        const int reads = f.memory->ReadCalls();
        uint8_t none[1] = {0xEE};
        EXPECT_EQ(f.Q(QUERY_WAV_TRAILER_DATA, reinterpret_cast<intptr_t>(none), 0), 0);
        EXPECT_EQ(f.memory->ReadCalls(), reads);
        EXPECT_EQ(none[0], 0xEE);
    }
    {
        // A trailer length the file cannot hold (2 GiB behind a megabyte) is dropped: nothing
        // reported, copied, read or allocated.
        CurrentLayout l = TenFrames();
        l.wavTrailerLength = 0x7FFFFFF0;
        Opened f(BuildCurrent(l));
        ASSERT_EQ(f.error, 0);
        EXPECT_EQ(f.Q(QUERY_WAV_TRAILER_LENGTH), 0);
        EXPECT_EQ(f.Q(QUERY_WAV_FILE_LENGTH), (9 * 73728 + 100) * 4 + 44);
        const int reads = f.memory->ReadCalls();
        uint8_t none[1] = {0xEE};
        EXPECT_EQ(f.Q(QUERY_WAV_TRAILER_DATA, reinterpret_cast<intptr_t>(none), 1), 0);
        EXPECT_EQ(f.memory->ReadCalls(), reads);
        EXPECT_EQ(none[0], 0xEE);
    }
    {
        // The tags are measured when the trailer is asked for: after another writer replaced
        // the 132-byte tag by a longer one, the trailer still comes from in front of it.
        const Bytes file = BuildCurrent(TenFrames());
        auto io = std::make_unique<MemoryIO>(file);
        MemoryIO* memory = io.get();
        int error = -1;
        CAPEInfo info(&error, std::move(io));
        ASSERT_EQ(error, 0);
        // Truncate cuts at the current position, so the seek has to come first. The position is
        // then the new end of the file, where Write puts the longer tag.
        memory->Seek(-132, SEEK_FROM_END);
        memory->Truncate();
        const Bytes longer = ApeTagFooterOnly(500);
        uint32_t written = 0;
        ASSERT_EQ(memory->Write(longer.data(), static_cast<uint32_t>(longer.size()), &written), 0);
        uint8_t trailer[12] = {};
        // The file now ends in 500 tag bytes, so the trailer starts 512 bytes before the end;
        // counting back with the old 132 would land inside the new tag.
        ASSERT_EQ(info.CopyWavTrailer(trailer, sizeof trailer), 0);
        EXPECT_EQ(std::memcmp(trailer, "trailer xyz!", 12), 0);
        // A file cut back to its headers no longer holds a trailer.
        memory->Seek(info.Facts().headerEnd + 5, SEEK_FROM_START);
        memory->Truncate();
        // Five bytes behind the headers cannot hold the 12 recorded when the file was opened, so
        // the copy fails instead of returning part of a trailer.
        EXPECT_EQ(info.CopyWavTrailer(trailer, sizeof trailer), -1);
    }
}

TEST(CAPEInfo, WaveFormat) {
    Opened f(BuildCurrent(TenFrames()));
    ASSERT_EQ(f.error, 0);
    WAVEFORMATEX format{};
    ASSERT_EQ(f.Q(QUERY_WAVE_FORMAT, reinterpret_cast<intptr_t>(&format)), 0);
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(f.Q(QUERY_WAVE_FORMAT, 0), -1);
}

// Two inputs fail in different ways, noise and a header that counts no frames, and both give the
// same error. Afterwards the numeric queries answer -1 and the pointer queries 0, so a caller must
// check a pointer answer before using it.
TEST(CAPEInfo, FailedAnalysisHoldsNothing) {
    for (const Bytes& bad : {Bytes(5000, 0x55), BuildLegacy([] {
                                 LegacyLayout l;
                                 l.frameCount = 0;
                                 return l;
                             }())}) {
        Opened f(bad);
        EXPECT_EQ(f.error, ERR_BAD_INPUT_FILE);
        EXPECT_EQ(f.Q(QUERY_FILE_VERSION), -1);
        EXPECT_EQ(f.Q(QUERY_FRAME_BLOCKS, 0), -1);
        EXPECT_EQ(f.Q(QUERY_IO), 0);
        EXPECT_EQ(f.Q(QUERY_TAG), 0);
        EXPECT_EQ(f.Q(QUERY_STREAM_INFO), 0);
        EXPECT_NE(f.info->EnsureStreamInfo(), 0);
    }
    int error = -99;
    CAPEInfo none(&error, std::unique_ptr<CIO>{});
    EXPECT_EQ(error, ERR_BAD_ARGUMENT);
}

TEST(CAPEInfo, ReleaseFileDropsEverything) {
    Opened f(BuildCurrent(TenFrames()));
    ASSERT_EQ(f.error, 0);
    EXPECT_EQ(f.info->EnsureStreamInfo(), 0);
    EXPECT_EQ(f.info->ReleaseFile(), 0);
    EXPECT_EQ(f.Q(QUERY_SAMPLE_RATE), -1);
    EXPECT_EQ(f.Q(QUERY_IO), 0);
    EXPECT_EQ(f.info->EnsureStreamInfo(), -1);
    EXPECT_EQ(f.info->ReleaseFile(), 0);  // twice is harmless
}

// Handing out the store does not read the tag, so TagWasRead can be checked before the first use;
// TagLength is the call that has to look at the file.
TEST(CAPEInfo, TagIsReadNowOrOnFirstUse) {
    Opened lazy(BuildCurrent(TenFrames()), false);
    ASSERT_EQ(lazy.error, 0);
    auto* tag = reinterpret_cast<CAPETagStore*>(lazy.Q(QUERY_TAG));
    ASSERT_NE(tag, nullptr);
    EXPECT_FALSE(tag->TagWasRead());
    // The last frame's length comes from where the header says the frames end, not from the tag.
    lazy.Q(QUERY_FRAME_LENGTH, 9);
    EXPECT_FALSE(tag->TagWasRead());
    tag->TagLength();
    EXPECT_TRUE(tag->TagWasRead());
}

TEST(CAPEInfo, TagRemovalNeverCutsIntoTheAudio) {
    // A forged footer claiming a tag that starts before the last frame: removal must refuse.
    CurrentLayout l;  // seek entries 0, 1000 and 2000 from the stream's start
    l.formatFlags = 0x0020;
    const size_t bodyEnd = BuildCurrent(l).size();
    const uint32_t lastFrame = 2000;
    // The body and the 32-byte footer make up the file size, and a tag counted back from the end
    // starts at that size minus claimed: 2000 - 10 = 1990, ten bytes before the last frame.
    const uint32_t claimed = static_cast<uint32_t>(bodyEnd + 32 - (lastFrame - 10));
    l.tail = ApeTagFooter(claimed, 0);
    const Bytes file = BuildCurrent(l);
    Opened f(file);
    ASSERT_EQ(f.error, 0);
    EXPECT_EQ(f.Q(QUERY_FRAME_OFFSET, 2), static_cast<intptr_t>(lastFrame));
    auto* tag = reinterpret_cast<CAPETagStore*>(f.Q(QUERY_TAG));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->RemoveTagFromFile(false), -1);
    EXPECT_EQ(f.memory->Bytes(), file);
}

class CAPEInfoFileTest : public testing::Test {
  protected:
    TempDir dir;
};

TEST_F(CAPEInfoFileTest, OpensByPath) {
    const std::string path = dir.File("song.ape");
    WriteFileBytes(path, BuildCurrent(TenFrames()));
    int error = -99;
    CAPEInfo info(&error, ToU16(path).c_str());
    ASSERT_EQ(error, 0);
    EXPECT_EQ(info.QueryInfo(QUERY_FRAME_OFFSET, 0), 1270);
    auto* tag = reinterpret_cast<CAPETagStore*>(info.QueryInfo(QUERY_TAG));
    ASSERT_NE(tag, nullptr);
    EXPECT_TRUE(tag->TagWasRead());
    EXPECT_EQ(tag->TagLength(), 132);
}

TEST_F(CAPEInfoFileTest, MissingOrForeignFilesFail) {
    WriteFileBytes(dir.File("noise.ape"), Bytes(70000, 0x55));
    // A missing file, a file of noise and a folder all give the same error, and so does the null
    // path below, unlike a null CIO, which counts as a bad argument.
    for (const std::string& path : {dir.File("missing.ape"), dir.File("noise.ape"), dir.Path()}) {
        int error = -99;
        CAPEInfo info(&error, ToU16(path).c_str());
        EXPECT_EQ(error, ERR_BAD_INPUT_FILE) << path;
        EXPECT_EQ(info.QueryInfo(QUERY_IO), 0);
    }
    int error = -99;
    CAPEInfo nullPath(&error, nullptr);
    EXPECT_EQ(error, ERR_BAD_INPUT_FILE);
}

TEST_F(CAPEInfoFileTest, GivenTagIsTakenOver) {
    const std::string path = dir.File("song.ape");
    WriteFileBytes(path, BuildCurrent(TenFrames()));
    // The given store reads another file; the sanitizer build would report a leak or a double
    // release if ownership went wrong.
    WriteFileBytes(dir.File("other"), Bytes(10, 0));
    int error = -99;
    // Not deleted here: the constructor takes ownership, on failure as well, so a caller must not
    // free the store whatever the error says.
    auto* given = new CAPETagStore(nullptr, false);
    CAPEInfo info(&error, ToU16(path).c_str(), given);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(info.QueryInfo(QUERY_TAG), reinterpret_cast<intptr_t>(given));
    // Also when the construction fails.
    CAPEInfo failed(&error, ToU16(dir.File("missing")).c_str(), new CAPETagStore(nullptr, false));
    EXPECT_EQ(error, ERR_BAD_INPUT_FILE);
}

TEST_F(CAPEInfoFileTest, RemoteLookingNamesReadTheTagLazily) {
    // "http://x" is a relative path on this system: a folder named "http:" (any case) in the
    // working folder makes it a real file.
    struct WorkingFolder {
        explicit WorkingFolder(const std::string& path) { std::filesystem::current_path(path); }
        ~WorkingFolder() { std::filesystem::current_path(previous); }
        // Member initialisers run before the constructor body, so this holds the old folder before
        // the change. The destructor goes back to it even when an assertion leaves the test early,
        // and before the fixture's TempDir is destroyed.
        std::filesystem::path previous = std::filesystem::current_path();
    } inside(dir.Path());
    // A double slash counts as one on POSIX systems, so the names below reach song.ape inside
    // these folders. The httpx folder is the control: it begins with the same letters, yet its tag
    // is read at once.
    for (const char* folder : {"http:", "HTTP:", "m01p:", "M01P:", "httpx"}) {
        std::filesystem::create_directory(folder);
        WriteFileBytes(std::string(folder) + "/song.ape", BuildCurrent(TenFrames()));
    }
    const struct {
        const char16_t* path;
        bool readNow;
    } cases[] = {
        {u"http://song.ape", false}, {u"HTTP://song.ape", false}, {u"m01p://song.ape", false},
        {u"M01P://song.ape", false}, {u"httpx/song.ape", true},
    };
    for (const auto& c : cases) {
        int error = -99;
        CAPEInfo info(&error, c.path);
        ASSERT_EQ(error, 0);
        auto* tag = reinterpret_cast<CAPETagStore*>(info.QueryInfo(QUERY_TAG));
        ASSERT_NE(tag, nullptr);
        // Has to come before TagLength, which reads the tag if that has not happened yet.
        EXPECT_EQ(tag->TagWasRead(), c.readNow);
        EXPECT_EQ(tag->TagLength(), 132);
    }
}

}  // namespace
