/*
 * Runs format detection over real samples, byte sequences built in memory, damaged headers,
 * freshly encoded streams and paths that cannot be opened, and compares the returned code with the
 * expected one. The builders make tags, Ogg pages and junk, Join puts them in front of or behind
 * sample data, and DetectBoth writes the result to a temporary folder and detects it twice. Format
 * codes and error codes come back through the same int, so one comparison covers both.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/ConformanceManifest.h"
#include "support/EncodedMedia.h"
#include "support/TempDir.h"

// Detection as the CLI uses it: by path and over bytes in memory, which must agree.

namespace {

using audiodec::test::ReadFileBytes;
using audiodec::test::TempDir;
using audiodec::test::WriteFileBytes;

std::filesystem::path ConformanceFolder() {
    return std::filesystem::path(audiodec::test::ConformanceDir(AUDIODEC_CONFORMANCE_DIR)) / "ape";
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An ID3v2.3 tag with `body` bytes of zeros after its 10-byte header.
std::vector<uint8_t> Id3v2(size_t body) {
    std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
    // The tag's size is stored in four bytes of seven bits, highest first, with the top bit clear.
    // A body of 3000 gives 0, 0, 23, 56, since 23 * 128 + 56 = 3000; a body of 200000 gives 0, 12,
    // 26, 64.
    for (int shift = 21; shift >= 0; shift -= 7) {
        tag.push_back(static_cast<uint8_t>((body >> shift) & 0x7F));
    }
    tag.resize(10 + body, 0);
    return tag;
}

// The first Ogg page of a stream whose first packet is `packet`.
std::vector<uint8_t> OggFirstPage(const std::string& packet) {
    // Version 0, then flag 2, which marks the first page of a stream. The resize leaves position,
    // serial number, sequence number and checksum at zero, so the Vorbis case expects a match
    // without a computed checksum.
    std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, 2};
    page.resize(26, 0);
    page.push_back(1);  // one segment
    // A single segment length holds the whole packet, so the packet must stay under 255 bytes; 255
    // would mean that it continues in another segment.
    page.push_back(static_cast<uint8_t>(packet.size()));
    page.insert(page.end(), packet.begin(), packet.end());
    page.resize(page.size() + 200, 0);
    return page;
}

// Bytes that hold no MPEG sync, no "MAC " and no "OggS".
std::vector<uint8_t> Junk(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> junk(size);
    for (uint8_t& byte : junk) {
        // Lowercase letters exclude both the 0xFF of an MPEG sync and the capitals of the two
        // magics. The generator's sequence is fixed by the standard, so a seed gives the same junk
        // on any platform.
        byte = static_cast<uint8_t>('a' + random() % 26);
    }
    return junk;
}

// Returns the result by path after checking that the one from memory equals it, so callers compare
// a single value. The file stays in the folder under the given name until a later call overwrites
// it, and a test may open it again.
int DetectBoth(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.File(name);
    WriteFileBytes(path, bytes);
    const int byPath = AudiodecDetect(path.c_str());
    EXPECT_EQ(AudiodecDetectMemory(bytes.data(), bytes.size()), byPath) << name;
    return byPath;
}

TEST(DetectTest, EveryConformanceFileIsApe) {
    AUDIODEC_NEED_CONFORMANCE(ConformanceFolder() / "manifest.tsv");
    const auto rows = audiodec::test::ReadManifest((ConformanceFolder() / "manifest.tsv").string());
    // With no rows the loop below would check nothing and the test would pass.
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        const std::string path = (ConformanceFolder() / row.at("name")).string();
        SCOPED_TRACE(path);
        EXPECT_EQ(AudiodecDetect(path.c_str()), AUDIODEC_FORMAT_APE);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        EXPECT_EQ(AudiodecDetectMemory(bytes.data(), bytes.size()), AUDIODEC_FORMAT_APE);
    }
}

TEST(DetectTest, CraftedFiles) {
    TempDir dir;
    const std::vector<uint8_t> ape = ReadFileBytes(AUDIODEC_SAMPLES_DIR "/chord.ape");
    const std::vector<uint8_t> mp3 = ReadFileBytes(AUDIODEC_SAMPLES_DIR "/chord.mp3");
    const std::vector<uint8_t> ogg = ReadFileBytes(AUDIODEC_SAMPLES_DIR "/chord.ogg");
    ASSERT_FALSE(ape.empty() || mp3.empty() || ogg.empty());
    // A frame of 48 kHz MPEG-1 layer III at 32 kbit/s: 96 bytes, header FF FB 14 C4.
    std::vector<uint8_t> frame = {0xFF, 0xFB, 0x14, 0xC4};
    // The length follows from 144 * 32000 / 48000 = 96. The filler has no 0xFF, so no second sync
    // can appear inside the frame.
    frame.resize(96, 0x55);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int format;
    };
    // Several cases differ in one respect: a lone MPEG frame counts when the data ends with it but
    // not when 50 junk bytes follow, and an Ogg page counts with a Vorbis packet but not with Opus
    // or FLAC.
    const Case cases[] = {
        {"sample.ape", ape, AUDIODEC_FORMAT_APE},
        {"sample.mp3", mp3, AUDIODEC_FORMAT_MP3},
        {"sample.ogg", ogg, AUDIODEC_FORMAT_OGG},
        {"junk then APE", Join(Junk(70000, 1), ape), AUDIODEC_FORMAT_APE},
        {"ID3v2 and padding then APE", Join(Id3v2(3000), ape), AUDIODEC_FORMAT_APE},
        {"ID3v2 larger than a window then MP3", Join(Id3v2(200000), mp3), AUDIODEC_FORMAT_MP3},
        {"junk then MP3", Join(Junk(5000, 2), mp3), AUDIODEC_FORMAT_MP3},
        {"one MPEG frame ending the file", frame, AUDIODEC_FORMAT_MP3},
        {"one MPEG frame and junk", Join(frame, Junk(50, 3)), AUDIODEC_FORMAT_NONE},
        {"Ogg Opus", OggFirstPage("OpusHead\x01\x02"), AUDIODEC_FORMAT_NONE},
        {"Ogg FLAC",
         OggFirstPage("\x7f"
                      "FLAC\x01\x00"),
         AUDIODEC_FORMAT_NONE},
        {"Ogg Vorbis header", OggFirstPage("\x01vorbis"), AUDIODEC_FORMAT_OGG},
        {"the magic without a header", Join(Bytes("MAC "), Junk(200, 4)), AUDIODEC_FORMAT_NONE},
        {"text", Bytes(std::string(3000, 't')), AUDIODEC_FORMAT_NONE},
        {"empty", {}, AUDIODEC_FORMAT_NONE},
    };
    for (const Case& c : cases) {
        // All cases reuse one file name, so this trace is what tells a failing case apart.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectBoth(dir, "file.bin", c.bytes), c.format);
    }
}

// A file that starts with the APE magic and a version is an APE file even where the header behind
// them is damaged: hosts route it to the APE decoder, whose Setup says it is damaged.
TEST(DetectTest, ADamagedApeHeaderIsStillApe) {
    TempDir dir;
    const std::vector<uint8_t> ape = ReadFileBytes(AUDIODEC_SAMPLES_DIR "/chord.ape");
    ASSERT_GT(ape.size(), 100u);
    // Bytes of the descriptor's own length and of the header's: one flipped.
    for (const size_t offset : {size_t{8}, size_t{9}, size_t{10}, size_t{11}, size_t{14}}) {
        for (const bool tagged : {false, true}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << (tagged ? ", ID3v2" : ""));
            std::vector<uint8_t> damaged = ape;
            // Flipping all eight bits changes the byte whatever the sample holds there. The
            // offsets start at 8, which leaves the magic and the version behind it intact.
            damaged[offset] ^= 0xFF;
            if (tagged) {
                // The tag goes on after the flip, so the offset still counts from the APE magic:
                // offset 8 ends up at 3010 + 8 = 3018. In the other order it would hit the tag's
                // own size field.
                damaged = Join(Id3v2(3000), damaged);
            }
            EXPECT_EQ(DetectBoth(dir, "damaged.ape", damaged), AUDIODEC_FORMAT_APE);
            ApeDecoder* decoder = ApeDecoderNew();
            // Opens the file DetectBoth has just written, so the two names must match. The error
            // is read before the decoder is deleted.
            EXPECT_FALSE(ApeDecoderSetupUtf8(decoder, dir.File("damaged.ape").c_str()));
            EXPECT_EQ(ApeDecoderGetError(decoder), AUDIODEC_E_DAMAGED);
            ApeDecoderDelete(decoder);
        }
    }
}

TEST(DetectTest, EncodedStreams) {
    if (!audiodec::test::HaveLame() || !audiodec::test::HaveOggenc()) {
        GTEST_SKIP() << "lame or oggenc is not installed";
    }
    TempDir dir;
    // These rates belong to MPEG-1, MPEG-2.5 and MPEG-2 in turn, whose frame headers differ in
    // their version bits; the last file also starts with an ID3v2 tag.
    for (const std::string& mp3 :
         {audiodec::test::MakeMp3(dir, "a", 44100, 2, 30000, "-b 128"),
          audiodec::test::MakeMp3(dir, "b", 8000, 1, 30000, "-b 8"),
          audiodec::test::MakeMp3(dir, "c", 22050, 2, 30000, "-V 5 --add-id3v2 --tt T")}) {
        EXPECT_EQ(AudiodecDetect(mp3.c_str()), AUDIODEC_FORMAT_MP3) << mp3;
    }
    const std::string ogg = audiodec::test::MakeOgg(dir, "d", 11025, 6, 20000, 0, 5);
    EXPECT_EQ(AudiodecDetect(ogg.c_str()), AUDIODEC_FORMAT_OGG);
}

TEST(DetectTest, FilesThatCannotBeRead) {
    TempDir dir;
    EXPECT_EQ(AudiodecDetect(dir.File("absent.ape").c_str()), AUDIODEC_E_NOT_FOUND);
    EXPECT_EQ(AudiodecDetect((dir.File("absent") + "/inside.ape").c_str()), AUDIODEC_E_NOT_FOUND);
    // A folder is no file of any format.
    EXPECT_EQ(AudiodecDetect(dir.Path().c_str()), AUDIODEC_E_FORMAT);
    EXPECT_EQ(AudiodecDetect(nullptr), AUDIODEC_E_ARGUMENT);
    // Null with a length is a bad argument, while null with length 0 is an empty input. An empty
    // vector may hand over exactly that, as the "empty" case above can.
    EXPECT_EQ(AudiodecDetectMemory(nullptr, 5), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(AudiodecDetectMemory(nullptr, 0), AUDIODEC_FORMAT_NONE);
    // Root may read a file whatever its mode, so the access error cannot be provoked there. The
    // content is a valid sample, which leaves the mode as the reason for the failure.
    if (geteuid() != 0) {
        const std::string locked = dir.File("locked.ape");
        WriteFileBytes(locked, ReadFileBytes(AUDIODEC_SAMPLES_DIR "/chord.ape"));
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        EXPECT_EQ(AudiodecDetect(locked.c_str()), AUDIODEC_E_ACCESS);
    }
}

}  // namespace
