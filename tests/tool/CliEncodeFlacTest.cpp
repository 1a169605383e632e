// `audiodec encode` of FLAC input through libFLAC: the audio bit-exact, the Vorbis comments as
// APE fields (the shared mapping back), pictures as cover items, every sample depth APE files
// take, from a pipe as from a file; damage and truncation named; what cannot be carried said.
// flac and metaflac make the fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliFixture.h"
#include "CliShell.h"
#include "support/ApeTagFixture.h"
#include "support/SignalWav.h"
#include "support/TempDir.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::HaveTool;
using audiodec::test::Outcome;
using audiodec::test::ReadFileBytes;
using audiodec::test::ShellQuote;
using audiodec::test::ToolLine;
using audiodec::test::WavData;
using audiodec::test::WriteFileBytes;

// A canonical WAV file of `bits`-bit samples (8: unsigned), a ramp with noise per channel.
Bytes DepthWav(int bits, int channels, int frames) {
    const int bytes = bits / 8;
    Bytes data;
    uint32_t noise = 99;
    for (int i = 0; i < frames * channels; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const int32_t full = static_cast<int32_t>(noise) >> (32 - bits);
        const int32_t sample = bits == 8 ? full + 128 : full;
        for (int b = 0; b < bytes; ++b) {
            data.push_back(static_cast<uint8_t>(sample >> (8 * b)));
        }
    }
    Bytes wav = {'R', 'I', 'F', 'F', 0,   0,  0, 0, 'W', 'A', 'V',
                 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,   1,   0};
    const auto put = [&wav](uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            wav.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    };
    put(static_cast<uint32_t>(channels), 2);
    put(48000, 4);
    put(48000u * static_cast<uint32_t>(channels * bytes), 4);
    put(static_cast<uint32_t>(channels * bytes), 2);
    put(static_cast<uint32_t>(bits), 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put(static_cast<uint32_t>(data.size()), 4);
    wav.insert(wav.end(), data.begin(), data.end());
    const auto riff = static_cast<uint32_t>(wav.size() - 8);
    for (size_t i = 0; i < 4; ++i) {
        wav[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    }
    return wav;
}

class CliEncodeFlacTest : public audiodec::test::CliFixture {
  protected:
    void SetUp() override {
        if (!HaveTool("flac") || !HaveTool("metaflac")) {
            GTEST_SKIP() << "flac and metaflac are not installed";
        }
    }

    std::string Flac(const std::string& name, const Bytes& wav) {
        const std::string wavFile = dir_.File(name + ".wav");
        WriteFileBytes(wavFile, wav);
        std::string flac = dir_.File(name);
        const Outcome run = Shell("flac -s -f -o " + ShellQuote(flac) + " " + ShellQuote(wavFile));
        EXPECT_EQ(run.status, 0) << run.err;
        return flac;
    }

    Bytes DecodedData(const std::string& ape) {
        const std::string wav = ape + ".wav";
        const Outcome run = Audiodec({"decode", "-q", "-f", ape, wav});
        EXPECT_EQ(run.status, 0) << run.err;
        return WavData(ReadFileBytes(wav));
    }
};

// The comments and pictures metaflac wrote come back as the APE fields the mapping names, the
// audio as it was, from a file and from a pipe alike; what an APE tag cannot take is said.
TEST_F(CliEncodeFlacTest, CommentsAndPicturesBecomeTheApeTag) {
    const Bytes wav = audiodec::test::SynthesizedWav(44100, 2, 100000, 3);
    const std::string flac = Flac("tagged.flac", wav);
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
    const std::string front = dir_.File("front.png");
    WriteFileBytes(front, png);
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    const std::string back = dir_.File("back.jpg");
    WriteFileBytes(back, jpeg);
    const Outcome tagged = Shell(
        "metaflac --set-tag=TITLE=Song --set-tag=ARTIST=X --set-tag=ARTIST=Y "
        "--set-tag=ALBUMARTIST=Band --set-tag=DATE=2001 --set-tag=TRACKNUMBER=3 "
        "--set-tag=TRACKTOTAL=12 --set-tag=DISCNUMBER=1 '--set-tag=REPLAYGAIN_TRACK_GAIN=-3.20 dB' "
        "'--set-tag=CATALOG NUMBER=C1' --set-tag=TAG=dropped "
        "--import-picture-from='3|image/png|front|1x1x24|" +
        front +
        "' "
        "--import-picture-from='4|image/jpeg||1x1x24|" +
        back +
        "' "
        "--import-picture-from='3|image/jpeg|again|1x1x24|" +
        back + "' " + ShellQuote(flac));
    ASSERT_EQ(tagged.status, 0) << tagged.err;

    const std::string ape = dir_.File("tagged.ape");
    Outcome run = Audiodec({"encode", flac, ape});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "audiodec: " + flac +
                           ": the comment TAG is left out: \"Tag\" cannot be an APE tag key\n"
                           "audiodec: " +
                           flac + ": a second Cover Art (Front) is left out\n");
    run = Audiodec({"tag", ape});
    EXPECT_EQ(run.out,
              "Title=Song\nArtist=X\nArtist=Y\nAlbum Artist=Band\nYear=2001\nTrack=3/12\nDisc=1\n"
              "REPLAYGAIN_TRACK_GAIN=-3.20 dB\nCatalog Number=C1\n"
              "Cover Art (Front)=<binary 22 bytes>\nCover Art (Back)=<binary 17 bytes>\n");
    run = Audiodec({"tag", ape, "--export-binary", "Cover Art (Front)=" + dir_.File("f.png"),
                    "--export-binary", "Cover Art (Back)=" + dir_.File("b.jpg")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFileBytes(dir_.File("f.png")) == png);
    EXPECT_TRUE(ReadFileBytes(dir_.File("b.jpg")) == jpeg);
    EXPECT_TRUE(DecodedData(ape) == WavData(wav));

    const std::string piped = dir_.File("piped.ape");
    run = Shell("cat " + ShellQuote(flac) + " | " + ToolLine({"encode", "-", piped}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFileBytes(piped) == ReadFileBytes(ape));
}

// An APE tag holds 256 fields: comments past them are left out one by one, and the tag written
// is one the library reads back whole.
TEST_F(CliEncodeFlacTest, CommentsPastAFullTagAreLeftOut) {
    const std::string flac = Flac("many.flac", audiodec::test::SynthesizedWav(44100, 2, 5000, 4));
    std::string command = "metaflac";
    std::string expectedErr;
    std::string expectedList;
    for (int i = 1; i <= 300; ++i) {
        const std::string key = "F" + std::to_string(1000 + i);
        command += " --set-tag=" + key + "=v";
        if (i <= 256) {
            expectedList += key + "=v\n";
        } else {
            expectedErr += "audiodec: " + flac + ": the comment " + key +
                           " is left out: the APE tag is full\n";
        }
    }
    ASSERT_EQ(Shell(command + " " + ShellQuote(flac)).status, 0);
    const std::string ape = dir_.File("many.ape");
    const Outcome run = Audiodec({"encode", "-q", flac, ape});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, expectedErr);
    const Outcome listed = Audiodec({"tag", ape});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, expectedList);
}

// Every depth an APE file takes comes through bit-exact; one it does not take is refused.
TEST_F(CliEncodeFlacTest, SampleDepths) {
    for (const auto& [bits, channels] : {std::pair{8, 1}, {16, 2}, {24, 2}, {24, 1}}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
        const Bytes wav = DepthWav(bits, channels, 20000);
        const std::string flac = Flac("depth.flac", wav);
        const std::string ape = dir_.File("depth.ape");
        const Outcome run = Audiodec({"encode", "-f", flac, ape});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(DecodedData(ape) == WavData(wav));
    }
    const std::string raw = dir_.File("wide.raw");
    WriteFileBytes(raw, Bytes(8000, 0x11));
    const std::string wide = dir_.File("wide.flac");
    ASSERT_EQ(Shell("flac -s -f --force-raw-format --endian=little --sign=signed --channels=1 "
                    "--bps=32 --sample-rate=8000 -o " +
                    ShellQuote(wide) + " " + ShellQuote(raw))
                  .status,
              0);
    const Outcome run = Audiodec({"encode", wide, dir_.File("wide.ape")});
    EXPECT_EQ(run.status, 6) << run.err;
    EXPECT_NE(run.err.find("32-bit samples: APE files take 8, 16 or 24 bits"), std::string::npos)
        << run.err;
}

// A cut FLAC file: the shortfall and the MD5 that no longer matches are named; a damaged frame
// is named too; the status is 1 and what decoded is in the APE file.
TEST_F(CliEncodeFlacTest, TruncatedAndDamagedStreamsAreNamed) {
    const Bytes wav = audiodec::test::SynthesizedWav(44100, 2, 100000, 8);
    const std::string flac = Flac("whole.flac", wav);
    const Bytes whole = ReadFileBytes(flac);

    const std::string cut = dir_.File("cut.flac");
    WriteFileBytes(cut, Bytes(whole.data(), whole.data() + whole.size() / 2));
    Outcome run = Audiodec({"encode", cut, dir_.File("cut.ape")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(cut + ": truncated: 100000 samples expected, got "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("does not match the MD5"), std::string::npos) << run.err;
    const Bytes kept = DecodedData(dir_.File("cut.ape"));
    const Bytes all = WavData(wav);
    ASSERT_GT(kept.size(), 0u);
    ASSERT_LT(kept.size(), all.size());
    EXPECT_TRUE(Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept.size())) == kept);

    Bytes damaged = whole;
    damaged[damaged.size() / 2] ^= 0x40;
    const std::string bad = dir_.File("bad.flac");
    WriteFileBytes(bad, damaged);
    run = Audiodec({"encode", bad, dir_.File("bad.ape")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(bad + ": damaged: "), std::string::npos) << run.err;
}

// A CUESHEET block becomes the APE tag's Cuesheet field, the cue sheet text it stands for, which
// split cuts by and convert turns back into the same block; where the FLAC file has a CUESHEET
// comment too, that one is carried and the block is named as left out, as is an APPLICATION
// block.
TEST_F(CliEncodeFlacTest, ACueSheetBlockBecomesTheCuesheetField) {
    const Bytes wav = audiodec::test::SynthesizedWav(44100, 2, 441000, 4);
    const std::string wavFile = dir_.File("cd.wav");
    WriteFileBytes(wavFile, wav);
    const std::string cue = dir_.File("cd.cue");
    WriteFileBytes(cue, audiodec::test::AsBytes("CATALOG 1234567890123\nFILE \"cd.wav\" WAVE\n"
                                                "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                "  TRACK 02 AUDIO\n    ISRC USABC1234567\n"
                                                "    FLAGS PRE\n    INDEX 00 00:04:00\n"
                                                "    INDEX 01 00:05:10\n"));
    const std::string flac = dir_.File("cd.flac");
    ASSERT_EQ(Shell("flac -s -f --cuesheet=" + ShellQuote(cue) + " -o " + ShellQuote(flac) + " " +
                    ShellQuote(wavFile))
                  .status,
              0);
    const std::string ape = dir_.File("image.ape");
    Outcome run = Audiodec({"encode", flac, ape});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    run = Audiodec({"tag", ape, "--get", "Cuesheet"});
    EXPECT_EQ(run.out,
              "CATALOG 1234567890123\\nFILE \"image.ape\" WAVE\\n  TRACK 01 AUDIO\\n    INDEX 01 "
              "00:00:00\\n  TRACK 02 AUDIO\\n    ISRC USABC1234567\\n    FLAGS PRE\\n    INDEX 00 "
              "00:04:00\\n    INDEX 01 00:05:10\\n\n");
    // The tracks and indexes come back as the block they were.
    const std::string back = dir_.File("back.flac");
    ASSERT_EQ(Audiodec({"convert", "-q", ape, back}).status, 0);
    const auto tracks = [this](const std::string& file) {
        const std::string text = Shell("metaflac --export-cuesheet-to=- " + ShellQuote(file)).out;
        return text.substr(text.find("  TRACK 01"));
    };
    EXPECT_EQ(tracks(back), tracks(flac));
    const std::string folder = dir_.File("tracks");
    ASSERT_EQ(Shell("mkdir " + ShellQuote(folder)).status, 0);
    run = Audiodec({"split", "-q", ape, "-o", folder});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(audiodec::test::FolderEntries(folder).size(), 2u);

    // Beside a CUESHEET comment (which holds titles as well), and with an APPLICATION block.
    ASSERT_EQ(Shell("metaflac '--set-tag=CUESHEET=FILE \"x.wav\" WAVE' " + ShellQuote(flac)).status,
              0);
    // An APPLICATION block ("abcd", 3 bytes of data) right after STREAMINFO.
    Bytes bytes = ReadFileBytes(flac);
    const Bytes application = {2, 0, 0, 7, 'a', 'b', 'c', 'd', 1, 2, 3};
    bytes.insert(bytes.begin() + 42, application.begin(), application.end());
    WriteFileBytes(flac, bytes);
    run = Audiodec({"encode", "-f", flac, ape});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(flac + ": the CUESHEET block is left out: the CUESHEET comment"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(flac + ": an APPLICATION block (\"abcd\", 7 bytes) is left out"),
              std::string::npos)
        << run.err;
    run = Audiodec({"tag", ape, "--get", "Cuesheet"});
    EXPECT_EQ(run.out, "FILE \"x.wav\" WAVE\n");
}

}  // namespace
