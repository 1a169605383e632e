// info tells the truth: an MP3 file's own format, which decoding delivers, a bit rate of the
// audio alone, exact lengths, the tags of every format.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CliFixture.h"
#include "audiodec.h"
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
        // One rate: the stream's, at which it is decoded.
        EXPECT_EQ(Value(run.out, "output_sample_rate"), "(none)");
        // A constant 64 kbps: the picture counts for nothing.
        EXPECT_EQ(Value(run.out, "bitrate_kbps"), "64");
        // Exactly the frames decoding delivers, 16-bit mono.
        const size_t frames = RawPcm(path).size() / 2;
        EXPECT_EQ(Value(run.out, "duration_ms"), std::to_string(frames * 1000 / 22050));
        const Outcome text = Audiodec({"info", path});
        EXPECT_NE(text.out.find(" s (" + std::to_string(frames) + " samples)\n"), std::string::npos)
            << text.out;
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

// The tags of every format in the one decoder's names: an APE tag's items (Year as DATE, Track
// "3/12" as TRACKNUMBER and TRACKTOTAL, a multi-value as an array) and an MP3 file's ID3v2
// frames alike, one line each in the text, a line break shown escaped.
TEST_F(CliInfoTest, TagsOfEveryFormatInOneVocabulary) {
    using namespace std::string_literals;
    using audiodec::test::TextField;
    const std::string ape =
        ApeOf("tagged.ape", 3000, {},
              audiodec::test::ApeTag({TextField("Title", "Song"), TextField("Artist", "One\0Two"s),
                                      TextField("Year", "1999"), TextField("Track", "3/12"),
                                      TextField("Comment", "two\nlines")}));
    Outcome run = Audiodec({"info", "--json", ape});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(", \"tags\": {\"TITLE\": \"Song\", \"ARTIST\": [\"One\", \"Two\"], "
                           "\"DATE\": \"1999\", \"TRACKNUMBER\": \"3\", \"TRACKTOTAL\": \"12\", "
                           "\"COMMENT\": \"two\\u000alines\"}}\n"),
              std::string::npos)
        << run.out;
    run = Audiodec({"info", ape});
    EXPECT_NE(run.out.find("\n  ARTIST             One\n  ARTIST             Two\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n  COMMENT            two\\u000alines\n"), std::string::npos)
        << run.out;
    if (!HaveTool("lame") || !HaveTool("oggenc")) {
        GTEST_SKIP() << "lame or oggenc is not installed";
    }
    const std::string wav = Wav("t.wav", 32000, 1, 16000);
    const std::string mp3 = dir_.File("tagged.mp3");
    const std::string ogg = dir_.File("tagged.ogg");
    ASSERT_EQ(Shell("lame --quiet --id3v2-only --tt Song --ta Band --ty 1999 --tn 3/12 " +
                    Quoted(wav) + " " + Quoted(mp3))
                  .status,
              0);
    // Vorbis comments as stored, their names upper-cased.
    ASSERT_EQ(Shell("oggenc -Q -t Song -a Band -d 1999 -N 3 -c TRACKTOTAL=12 -c Mood=calm -o " +
                    Quoted(ogg) + " " + Quoted(wav))
                  .status,
              0);
    for (const std::string& path : {mp3, ogg}) {
        SCOPED_TRACE(path);
        run = Audiodec({"info", "--json", path});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const char* tag : {"\"TITLE\": \"Song\"", "\"ARTIST\": \"Band\"", "\"DATE\": \"1999\"",
                                "\"TRACKNUMBER\": \"3\"", "\"TRACKTOTAL\": \"12\""}) {
            EXPECT_NE(run.out.find(tag), std::string::npos) << tag << run.out;
        }
        run = Audiodec({"info", path});
        EXPECT_NE(run.out.find("\n  TITLE              Song\n"), std::string::npos) << run.out;
    }
    EXPECT_NE(run.out.find("\n  MOOD               calm"), std::string::npos) << run.out;
}

// --json: one line per input in the order given, a file that fails as an object with its
// "error" (the message on standard error too), and the worst status.
TEST_F(CliInfoTest, JsonGivesEveryInputALineInOrder) {
    const std::string ape = ApeOf("song.ape", 3000, {});
    const std::string missing = dir_.File("missing.ape");
    const std::string text = dir_.File("notes.txt");
    WriteFileBytes(text, Bytes(100, 'x'));
    const Outcome run = Audiodec({"info", "--json", missing, ape, text, ape});
    EXPECT_EQ(run.status, 4) << run.err;
    const std::string good = "{\"file\": \"" + ape + "\", \"format\": \"ape\", ";
    const std::string lines[] = {
        "{\"file\": \"" + missing + "\", \"error\": \"no such file\"}",
        good,
        "{\"file\": \"" + text + "\", \"error\": \"not an APE, Ogg Vorbis or MP3 file\"}",
        good,
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ASSERT_LT(at, run.out.size()) << run.out;
        EXPECT_EQ(run.out.compare(at, line.size(), line), 0) << run.out;
        at = run.out.find('\n', at) + 1;
    }
    EXPECT_EQ(at, run.out.size()) << run.out;
    EXPECT_NE(run.err.find(missing + ": no such file\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(text + ": not an APE, Ogg Vorbis or MP3 file\n"), std::string::npos)
        << run.err;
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

// An APE file's bit rate is that of its frames: a cover picture in its tag, or an ID3v2 tag in
// front, changes nothing, in text and JSON alike.
TEST_F(CliInfoTest, ApeBitRateCountsTheFramesAlone) {
    using audiodec::test::TagFieldDef;
    std::vector<uint8_t> cover = {'c', '.', 'j', 'p', 'g', 0};
    const Bytes picture = audiodec::test::Picture(474 << 10, 3);
    cover.insert(cover.end(), picture.begin(), picture.end());
    const Bytes tag = audiodec::test::ApeTag(
        {audiodec::test::TextField("Title", "t"), TagFieldDef{"Cover Art (Front)", cover, 2}});
    const std::string plain = ApeOf("plain.ape", 44100 * 3, {});
    const std::string covered = ApeOf("covered.ape", 44100 * 3, {}, tag);
    const Outcome reference = Audiodec({"info", "--json", plain});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string kbps = Value(reference.out, "bitrate_kbps");
    // The frames alone: below the stored 16-bit stereo PCM, and well below what the cover makes
    // of the whole file's 3 seconds.
    ASSERT_LT(std::stoi(kbps), 1411);
    Outcome run = Audiodec({"info", "--json", covered});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Value(run.out, "tag_bytes"), std::to_string(tag.size()));
    EXPECT_EQ(Value(run.out, "bitrate_kbps"), kbps);
    run = Audiodec({"info", covered});
    EXPECT_NE(run.out.find("bit rate           " + kbps + " kbps\n"), std::string::npos) << run.out;
    // The classic export keeps its meaning: the whole file's bytes.
    ApeDecoder* decoder = ApeDecoderNew();
    ASSERT_TRUE(ApeDecoderSetupUtf8(decoder, covered.c_str()));
    EXPECT_GT(ApeDecoderGetBitRate(decoder), std::stoi(kbps) + 1000);
    ApeDecoderDelete(decoder);
}

// One flipped byte inside the header of an APE file: a damaged APE file, said so by every command
// that opens it (status 6: the decoder refuses it), not a file of no known format (4).
TEST_F(CliInfoTest, ADamagedApeHeaderIsNamedAsSuch) {
    Bytes bytes = ReadFileBytes(ApeOf("song.ape", 30000, {}));
    bytes[10] ^= 0xFF;
    const std::string damaged = dir_.File("damaged.ape");
    WriteFileBytes(damaged, bytes);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info", damaged},
                                                 {"verify", damaged},
                                                 {"decode", damaged, dir_.File("out.wav")},
                                                 {"convert", damaged, dir_.File("out.flac")}}) {
        SCOPED_TRACE(args[0]);
        const Outcome run = Audiodec(args);
        EXPECT_EQ(run.status, 6) << run.err;
        EXPECT_NE(run.err.find(damaged + ": the APE header is damaged"), std::string::npos)
            << run.err;
    }
}

}  // namespace
