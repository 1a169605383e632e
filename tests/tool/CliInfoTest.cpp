// info tells the truth: an MP3 file's own format beside the delivered one, a bit rate of the
// audio alone, exact lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CliFixture.h"
#include "support/ApeTagFixture.h"
#include "support/TempDir.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::HaveTool;
using audiodec::test::Outcome;
using audiodec::test::Quoted;
using audiodec::test::ReadFileBytes;
using audiodec::test::WriteFileBytes;
using CliInfoTest = audiodec::test::CliFixture;

// An ID3v2.3 tag holding one APIC frame of pictureBytes (a JPEG's first bytes, then filler).
Bytes Id3WithPicture(size_t pictureBytes) {
    Bytes frame = {'A', 'P', 'I', 'C'};
    const std::string head = std::string("\0image/jpeg\0\x03\0", 14);
    const size_t body = head.size() + pictureBytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<uint8_t>(body >> shift));
    }
    frame.insert(frame.end(), {0, 0});
    frame.insert(frame.end(), head.begin(), head.end());
    frame.insert(frame.end(), {0xFF, 0xD8, 0xFF, 0xE0});
    frame.resize(frame.size() + pictureBytes - 4, 0x42);
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7) {
        tag.push_back(static_cast<uint8_t>((frame.size() >> shift) & 0x7F));
    }
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

std::string Value(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) {
        return "(none)";
    }
    const size_t start = at + key.size() + 4;
    return json.substr(start, json.find_first_of(",}", start) - start);
}

TEST_F(CliInfoTest, Mp3GivesItsOwnFormatAndTheBitRateOfItsAudio) {
    if (!HaveTool("lame")) {
        GTEST_SKIP() << "lame is not installed";
    }
    const std::string wav = Wav("voice.wav", 22050, 1, 22050 * 4);
    const std::string plain = dir_.File("plain.mp3");
    ASSERT_EQ(Shell("lame --quiet -b 64 " + Quoted(wav) + " " + Quoted(plain)).status, 0);
    Bytes pictured = Id3WithPicture(2 << 20);
    const Bytes audio = ReadFileBytes(plain);
    pictured.insert(pictured.end(), audio.begin(), audio.end());
    const std::string covered = dir_.File("covered.mp3");
    WriteFileBytes(covered, pictured);

    for (const std::string& path : {plain, covered}) {
        SCOPED_TRACE(path);
        const Outcome run = Audiodec({"info", "--json", path});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Value(run.out, "sample_rate"), "22050");
        EXPECT_EQ(Value(run.out, "channels"), "1");
        EXPECT_EQ(Value(run.out, "output_sample_rate"), "44100");
        EXPECT_EQ(Value(run.out, "output_channels"), "2");
        // A constant 64 kbps: the picture counts for nothing.
        EXPECT_EQ(Value(run.out, "bitrate_kbps"), "64");
        // Exactly the frames decoding delivers, at the output rate.
        const size_t frames = RawPcm(path).size() / 4;
        EXPECT_EQ(Value(run.out, "output_frames"), std::to_string(frames));
        EXPECT_EQ(Value(run.out, "duration_ms"), std::to_string(frames * 1000 / 44100));
    }
}

TEST_F(CliInfoTest, OggAndApeLengthsAreExact) {
    const std::string ape = ApeOf("odd.ape", 12345, {"--blocks-per-frame", "4096"});
    Outcome run = Audiodec({"info", ape});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("duration           0.279 s (12345 samples)"), std::string::npos)
        << run.out;
    if (HaveTool("oggenc")) {
        const std::string ogg = dir_.File("odd.ogg");
        ASSERT_EQ(Shell("oggenc -Q -o " + Quoted(ogg) + " " + Quoted(Wav("o.wav", 8000, 2, 12345)))
                      .status,
                  0);
        run = Audiodec({"info", "--json", ogg, ape});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Value(run.out, "duration_ms"), std::to_string(12345 * 1000 / 8000));
        // One line per file.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
        EXPECT_EQ(RawPcm(ogg).size(), 12345u * 4);
        // From a pipe the length is counted.
        run = Shell("cat " + Quoted(ogg) + " | " + Quoted(AUDIODEC_CLI) + " info --json -");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Value(run.out, "duration_ms"), std::to_string(12345 * 1000 / 8000));
    }
}

// A file cut short: the frames its seek table places past the end tell it.
TEST_F(CliInfoTest, ATruncatedApeFileSaysSo) {
    const std::string ape = ApeOf("whole.ape", 30000, {"--blocks-per-frame", "4096"});
    Bytes bytes = ReadFileBytes(ape);
    bytes.resize(bytes.size() / 2);
    const std::string cut = dir_.File("cut.ape");
    WriteFileBytes(cut, bytes);
    Outcome run = Audiodec({"info", cut});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("truncated          " + std::to_string(bytes.size()) + " of at least "),
              std::string::npos)
        << run.out;
    run = Audiodec({"info", "--json", cut, ape});
    EXPECT_NE(run.out.find("\"truncated\": true"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"truncated\": false"), std::string::npos) << run.out;
    // verify names the damage the cut leaves.
    run = Audiodec({"verify", cut});
    EXPECT_EQ(run.status, 1) << run.err;
}

// A footer claiming a tag that would begin inside the audio: no tag, and info says the footer is
// damaged or forged.
TEST_F(CliInfoTest, AForgedTagFooterIsNamed) {
    audiodec::test::ApeTagOptions forged;
    forged.tagSize = 60000;
    const std::string ape =
        ApeOf("forged.ape", 30000, {},
              audiodec::test::ApeTag({audiodec::test::TextField("Title", "x")}, forged));
    Outcome run = Audiodec({"info", "--json", ape});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Value(run.out, "tag"), "null");
    EXPECT_EQ(Value(run.out, "tag_damaged"), "true");
    run = Audiodec({"info", ape});
    EXPECT_NE(run.out.find("tag footer         damaged or forged (no tag read from it)"),
              std::string::npos)
        << run.out;
}

}  // namespace
