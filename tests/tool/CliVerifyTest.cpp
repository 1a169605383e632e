// verify for the three formats: APE frame CRCs, Ogg page checksums, MP3 frame CRCs, truncated
// files, and the MD5 of the decoded PCM.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "CliShell.h"
#include "audiodec.h"
#include "support/Md5.h"
#include "support/TempDir.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::HaveTool;
using audiodec::test::Md5;
using audiodec::test::Outcome;
using audiodec::test::Quoted;
using audiodec::test::ReadFileBytes;
using audiodec::test::ShellQuote;
using audiodec::test::ToolLine;
using audiodec::test::WriteFileBytes;
using CliVerifyTest = audiodec::test::CliFixture;

std::string Md5Of(const Bytes& bytes) {
    Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.Hex();
}

// The offset of the first MPEG frame header (with CRC: FF FA or FF FB) at or after from.
size_t FrameAt(const Bytes& bytes, size_t from) {
    for (size_t i = from; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xFA) {
            return i;
        }
    }
    return bytes.size();
}

TEST_F(CliVerifyTest, DamageInEachFormatIsNamedWithItsPlace) {
    if (!HaveTool("oggenc") || !HaveTool("lame")) {
        GTEST_SKIP() << "oggenc or lame is not installed";
    }
    const std::string wav = Wav("tone.wav", 44100, 2, 88200);
    const std::string ogg = dir_.File("tone.ogg");
    const std::string mp3 = dir_.File("crc.mp3");  // -p: every frame carries a CRC
    ASSERT_EQ(Shell("oggenc -Q -o " + Quoted(ogg) + " " + Quoted(wav)).status, 0);
    ASSERT_EQ(Shell("lame --quiet -p -b 128 " + Quoted(wav) + " " + Quoted(mp3)).status, 0);
    const Bytes oggBytes = ReadFileBytes(ogg);
    const Bytes mp3Bytes = ReadFileBytes(mp3);

    const struct {
        const char* name;
        std::string source;
        std::function<Bytes(Bytes)> harm;
        std::string message;  // in the line naming the damage
    } cases[] = {
        {"page.ogg", ogg,
         [](Bytes b) {
             b[b.size() / 2] ^= 0x5A;
             return b;
         },
         "bytes that are no valid page (a checksum fails) (byte "},
        {"short.ogg", ogg,
         [](Bytes b) {
             b.resize(b.size() - 700);
             return b;
         },
         "truncated: the file ends inside a page"},
        {"badcrc.mp3", mp3,
         [](Bytes b) {
             const size_t frame = FrameAt(b, b.size() / 2);
             b[frame + 8] ^= 0x55;  // the side information the CRC covers
             return b;
         },
         "its CRC does not match (byte "},
        {"junk.mp3", mp3,
         [](Bytes b) {
             const size_t frame = FrameAt(b, b.size() / 3);
             b.insert(b.begin() + static_cast<long>(frame), 333, 0x11);
             return b;
         },
         "333 bytes that are no MPEG frame (byte "},
        {"short.mp3", mp3,
         [](Bytes b) {
             b.resize(b.size() - 100);
             return b;
         },
         "truncated: the last frame is cut short"},
        {"half.mp3", mp3,
         [](Bytes b) {
             b.resize(FrameAt(b, b.size() / 2));  // whole frames, half of those the tag states
             return b;
         },
         "truncated: the stream ends before the length its Info tag states"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File(c.name);
        WriteFileBytes(path, c.harm(c.source == ogg ? oggBytes : mp3Bytes));
        Outcome run = Audiodec({"verify", path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, path + ": damaged\n");
        EXPECT_NE(run.err.find(path + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Decoding warns the same way, and goes on.
        run = Audiodec({"decode", "-q", path, path + ".wav"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // The intact files pass, with what was checked.
    Outcome run = Audiodec({"verify", ogg, mp3, "-j", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(ogg + ": ok, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" pages checked\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(mp3 + ": ok, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" with a CRC) checked\n"), std::string::npos) << run.out;
}

TEST_F(CliVerifyTest, Md5IsThatOfTheRawPcm) {
    std::vector<std::string> inputs = {ApeOf("song.ape", 50000, {"--blocks-per-frame", "8192"})};
    if (HaveTool("oggenc") && HaveTool("lame")) {
        const std::string wav = Wav("tone.wav", 32000, 1, 30000);
        inputs.push_back(dir_.File("tone.ogg"));
        inputs.push_back(dir_.File("tone.mp3"));
        ASSERT_EQ(Shell("oggenc -Q -o " + Quoted(inputs[1]) + " " + Quoted(wav)).status, 0);
        ASSERT_EQ(Shell("lame --quiet " + Quoted(wav) + " " + Quoted(inputs[2])).status, 0);
    }
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const Outcome run = Audiodec({"verify", "-q", "--md5", input});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, Md5Of(RawPcm(input)) + "  " + input + "\n");
    }
    // FLAC's own MD5 of the same PCM agrees.
    if (HaveTool("metaflac")) {
        const std::string flac = dir_.File("song.flac");
        ASSERT_EQ(Audiodec({"convert", "-q", inputs[0], flac}).status, 0);
        const Outcome run = Shell("metaflac --show-md5sum " + Quoted(flac));
        EXPECT_EQ(run.out, Md5Of(RawPcm(inputs[0])) + "\n");
    }
}

// Losses the library itself reports are damage too (status 1, the output kept), where the
// tool's own look at the file does not run: an MP3 pipe cut inside a frame, short of its Info
// tag's length (a pipe ends there as a file does), an Ogg file cut short decoded from a point
// past its start, an Ogg pipe with a damaged page (named as the one decoder names it).
TEST_F(CliVerifyTest, LossesTheLibraryReportsAreDamage) {
    if (!HaveTool("oggenc") || !HaveTool("lame")) {
        GTEST_SKIP() << "oggenc or lame is not installed";
    }
    const std::string wav = Wav("tone.wav", 44100, 2, 88200);
    const std::string ogg = dir_.File("tone.ogg");
    const std::string mp3 = dir_.File("tone.mp3");
    ASSERT_EQ(Shell("oggenc -Q -o " + Quoted(ogg) + " " + Quoted(wav)).status, 0);
    ASSERT_EQ(Shell("lame --quiet -b 128 " + Quoted(wav) + " " + Quoted(mp3)).status, 0);
    const std::string cutMp3 = dir_.File("cut.mp3");
    const std::string cutOgg = dir_.File("cut.ogg");
    Bytes bytes = ReadFileBytes(mp3);
    WriteFileBytes(cutMp3,
                   Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2 + 99)));
    bytes = ReadFileBytes(ogg);
    WriteFileBytes(cutOgg, Bytes(bytes.begin(), bytes.end() - 700));
    const std::string holeOgg = dir_.File("hole.ogg");
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) {
        bytes[i] ^= 0x5A;
    }
    WriteFileBytes(holeOgg, bytes);
    const std::string out = dir_.File("out");
    const struct {
        const char* name;
        std::string line;
        std::string message;
    } cases[] = {
        {"MP3 pipe to WAV",
         "cat " + ShellQuote(cutMp3) + " | " + ToolLine({"decode", "-q", "-", out + ".wav"}),
         "-: truncated: the stream ends before the length its Info tag states, at "},
        {"MP3 pipe to FLAC",
         "cat " + ShellQuote(cutMp3) + " | " + ToolLine({"convert", "-q", "-", out + ".flac"}),
         "-: truncated: the stream ends before the length its Info tag states, at "},
        {"Ogg from a point", ToolLine({"decode", "-q", "--skip", "1000", cutOgg, out + "2.wav"}),
         cutOgg + ": truncated: the file ends before its stream does, at "},
        {"Ogg pipe with a hole", "cat " + ShellQuote(holeOgg) + " | " + ToolLine({"verify", "-"}),
         "-: damaged data between "},
        {"Ogg pipe with a hole, its place",
         "cat " + ShellQuote(holeOgg) + " | " + ToolLine({"decode", "-q", "-", out + "3.wav"}),
         ": Ogg page checksum mismatch at byte "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Shell(c.line);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_TRUE(audiodec::test::FileExists(out + ".wav"));
    EXPECT_TRUE(audiodec::test::FileExists(out + ".flac"));
    EXPECT_TRUE(audiodec::test::FileExists(out + "2.wav"));
}

// An APE file cut short: the frames the file no longer holds are one loss, named once with the
// bytes missing, beside any damaged frame before the cut; verify and decode alike.
TEST_F(CliVerifyTest, ATruncatedApeFileIsOneLine) {
    const std::string whole = ApeOf("whole.ape", 60000, {"--blocks-per-frame", "4096"});
    Bytes bytes = ReadFileBytes(whole);
    ApeDecoder* decoder = ApeDecoderNew();
    ASSERT_TRUE(ApeDecoderSetupUtf8(decoder, whole.c_str()));
    const int frames = ApeDecoderGetInfo(decoder, AUDIODEC_INFO_FRAMES);
    const int cutFrame = frames / 2;  // 0 is the first
    const size_t cutAt =
        static_cast<size_t>(ApeDecoderGetFrameInfo(decoder, AUDIODEC_FRAME_INFO_OFFSET, cutFrame)) +
        10;
    const size_t damagedAt =
        static_cast<size_t>(ApeDecoderGetFrameInfo(decoder, AUDIODEC_FRAME_INFO_OFFSET, 2)) + 40;
    ApeDecoderDelete(decoder);
    ASSERT_GT(frames, 8);
    bytes[damagedAt] ^= 0x5A;                     // frame 3 of the messages fails its check
    const size_t missing = bytes.size() - cutAt;  // no tag, no trailer: the frames end the file
    bytes.resize(cutAt);
    const std::string cut = dir_.File("cut.ape");
    WriteFileBytes(cut, bytes);
    const std::string line = "truncated: frames " + std::to_string(cutFrame + 1) + " to " +
                             std::to_string(frames) + " missing (" + std::to_string(missing) +
                             " bytes)";
    for (const bool decoding : {false, true}) {
        SCOPED_TRACE(decoding ? "decode" : "verify");
        const Outcome run = decoding ? Audiodec({"decode", "-q", cut, dir_.File("cut.wav")})
                                     : Audiodec({"verify", cut});
        EXPECT_EQ(run.status, 1);
        const std::string prefix = "audiodec: " + cut + ": ";
        EXPECT_EQ(run.err, prefix + "damaged frame 3 of " + std::to_string(frames) +
                               (decoding ? " (decoded as silence)" : "") + "\n" + prefix + line +
                               (decoding ? ", decoded as silence" : "") + "\n");
    }
}

// verify --md5 gives FLAC's MD5 at every depth and layout (8-bit audio: over signed samples),
// the value flac stores for the WAV file itself and the one convert writes.
TEST_F(CliVerifyTest, Md5IsFlacsAtEveryDepth) {
    if (!HaveTool("sox") || !HaveTool("flac") || !HaveTool("metaflac")) {
        GTEST_SKIP() << "sox or flac is not installed";
    }
    for (const int bits : {8, 16, 24}) {
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
            const std::string tag = std::to_string(bits) + "-" + std::to_string(channels);
            const std::string source = Wav("source" + tag + ".wav", 44100, channels, 20000);
            const std::string wav = dir_.File("in" + tag + ".wav");
            const std::string ape = dir_.File("in" + tag + ".ape");
            const std::string flac = dir_.File("flac" + tag + ".flac");
            const std::string converted = dir_.File("converted" + tag + ".flac");
            ASSERT_EQ(Shell("sox -D " + Quoted(source) + " -b " + std::to_string(bits) + " " +
                            Quoted(wav))
                          .status,
                      0);
            ASSERT_EQ(Audiodec({"encode", "-q", wav, ape}).status, 0);
            ASSERT_EQ(Shell("flac -s -o " + Quoted(flac) + " " + Quoted(wav)).status, 0);
            ASSERT_EQ(Audiodec({"convert", "-q", ape, converted}).status, 0);
            const Outcome run = Audiodec({"verify", "-q", "--md5", ape});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string md5 = run.out.substr(0, 32);
            EXPECT_EQ(Shell("metaflac --show-md5sum " + Quoted(flac)).out, md5 + "\n");
            EXPECT_EQ(Shell("metaflac --show-md5sum " + Quoted(converted)).out, md5 + "\n");
        }
    }
}

}  // namespace
