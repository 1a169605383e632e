// --skip and --until: sample-exact for every format and every command that decodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/Md5.h"
#include "support/TempDir.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::HaveTool;
using audiodec::test::LE32;
using audiodec::test::Md5;
using audiodec::test::Outcome;
using audiodec::test::Quoted;
using audiodec::test::ReadFileBytes;
using audiodec::test::WavData;
using CliRangeTest = audiodec::test::CliFixture;

// A range as typed on the command line, together with the frames it must select. The start is
// included and the end is not. A plain integer counts frames, while a decimal point or a colon
// makes it a time: 0:00.25 is 0.25 * 44100 = 11025.
struct Span {
    const char* skip;  // nullptr: not given
    const char* until;
    int64_t start;  // the frames they name in a 44.1 kHz stream of 40000 frames
    int64_t end;
};

// Frames 40000 at 44.1 kHz: 0.907 s.
constexpr Span kSpans[] = {
    {"1000", nullptr, 1000, 40000},
    {nullptr, "12345", 0, 12345},
    {"4095", "4097", 4095, 4097},    // across a frame boundary of the small-frame APE file
    {"0.5", nullptr, 22050, 40000},  // seconds
    {"0:00.25", "0:00.75", 11025, 33075},
    {"00:00:00.1", "-0.1", 4410, 40000 - 4410},  // hours, and counted from the end
    {"39999", nullptr, 39999, 40000},
    {"40000", nullptr, 40000, 40000},  // the very end: nothing
};

// Cuts frames start to end, the end excluded, out of interleaved PCM with align bytes per frame.
// Frames 4095 to 4097 at 4 bytes are bytes 16380 to 16388. It needs 0 <= start <= end <= the frame
// count, since the iterators are not checked; equal ends give an empty result.
Bytes Slice(const Bytes& pcm, int64_t start, int64_t end, int align) {
    return Bytes(pcm.begin() + start * align, pcm.begin() + end * align);
}

// An end that is not given adds no option at all, so the tool's own default for it is tested too.
std::vector<std::string> RangeArgs(const Span& span) {
    std::vector<std::string> args;
    if (span.skip != nullptr) {
        args.insert(args.end(), {"--skip", span.skip});
    }
    if (span.until != nullptr) {
        args.insert(args.end(), {"--until", span.until});
    }
    return args;
}

// The tool's full decode of each input is the reference, and each range must equal the matching
// slice of it. That works for the lossy formats as well, where the source samples could not be
// compared.
TEST_F(CliRangeTest, EveryFormatDecodesExactlyTheRange) {
    // With 4096 samples per frame the first file has ten frames, the last one short, so the spans
    // start and end inside different frames. The second keeps the encoder's default frame size.
    std::vector<std::string> inputs = {ApeOf("small.ape", 40000, {"--blocks-per-frame", "4096"}),
                                       ApeOf("big.ape", 40000, {})};
    // The lossy inputs are added only when both encoders are installed. They are reached below as
    // inputs[2] and inputs[3], so exactly two APE files must come before them.
    if (HaveTool("oggenc") && HaveTool("lame")) {
        const std::string wav = Wav("tone.wav", 44100, 2, 40000);
        inputs.push_back(dir_.File("tone.ogg"));
        inputs.push_back(dir_.File("tone.mp3"));
        ASSERT_EQ(Shell("oggenc -Q -o " + Quoted(inputs[2]) + " " + Quoted(wav)).status, 0);
        // At 44.1 kHz stereo, the spans' own frames (the lower rates: see
        // LowerRateMp3RangesAreSampleExact).
        ASSERT_EQ(
            Shell("lame --quiet --resample 44.1 -b 128 " + Quoted(wav) + " " + Quoted(inputs[3]))
                .status,
            0);
    }
    for (const std::string& input : inputs) {
        const Bytes whole = RawPcm(input);
        // Four bytes per frame: 16-bit stereo.
        const int64_t frames = static_cast<int64_t>(whole.size() / 4);
        for (const Span& span : kSpans) {
            SCOPED_TRACE(input + " " + (span.skip ? span.skip : "-") + " " +
                         (span.until ? span.until : "-"));
            // An MP3 stream is a little longer than its source: the spans from the end move.
            const int64_t end = span.until == nullptr  ? frames
                                : span.until[0] == '-' ? frames - 4410
                                                       : std::min<int64_t>(span.end, frames);
            // The table's numbers assume 40000 frames, so they are fitted to the real length. With
            // an open end the slice runs to the last frame: skipping 40000 leaves nothing of an
            // APE file, but leaves the tail of a longer MP3 stream.
            const int64_t start = std::min<int64_t>(span.start, frames);
            std::vector<std::string> args{"decode", "-q", "--raw"};
            const std::vector<std::string> range = RangeArgs(span);
            args.insert(args.end(), range.begin(), range.end());
            args.insert(args.end(), {input, "-"});
            Outcome run = Audiodec(args);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == Slice(whole, start, end, 4));

            // A WAV file of the range, and its MD5 from verify.
            args = {"decode", "-q", "-f"};
            args.insert(args.end(), range.begin(), range.end());
            // The same name serves every span and input, which is why the arguments above include
            // -f.
            const std::string wav = dir_.File("range.wav");
            args.insert(args.end(), {input, wav});
            run = Audiodec(args);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(WavData(ReadFileBytes(wav)) == Slice(whole, start, end, 4));
            args = {"verify", "-q", "--md5"};
            args.insert(args.end(), range.begin(), range.end());
            args.push_back(input);
            run = Audiodec(args);
            EXPECT_EQ(run.status, 0) << run.err;
            Md5 md5;
            const Bytes part = Slice(whole, start, end, 4);
            // The digest covers the bare samples without any WAV header, and verify prints it
            // before two spaces and the input's name. An empty range gives the digest of no data.
            md5.Update(part.data(), part.size());
            EXPECT_EQ(run.out, md5.Hex() + "  " + input + "\n");
        }
    }
}

// MP3 streams at lower rates, decoded at their own rate and channels: a range holds exactly the
// frames of the whole decode there (MPEG-2 frames of 576 samples, whose bit reservoir reaches
// further back in frames, mono and stereo).
TEST_F(CliRangeTest, LowerRateMp3RangesAreSampleExact) {
    if (!HaveTool("lame")) {
        GTEST_SKIP() << "lame is not installed";
    }
    // The lame options for each file, then the rate and channel count that its decode must report.
    const struct {
        const char* name;
        const char* lame;
        int rate;
        int channels;
    } files[] = {
        {"voice.mp3", "--resample 22.05 -m m -b 128", 22050, 1},
        {"narrow.mp3", "--resample 16 -m m -b 32", 16000, 1},
        {"low.mp3", "--resample 32 -b 96", 32000, 2},
    };
    const std::string source = Wav("low.wav", 44100, 2, 60000);
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string mp3 = dir_.File(file.name);
        ASSERT_EQ(Shell(std::string("lame --quiet ") + file.lame + " " + Quoted(source) + " " +
                        Quoted(mp3))
                      .status,
                  0);
        ASSERT_EQ(
            Audiodec({"decode", "-q", mp3, dir_.File(std::string(file.name) + ".wav")}).status, 0);
        const Bytes header = ReadFileBytes(dir_.File(std::string(file.name) + ".wav"));
        // In the canonical WAV header the sample rate is the 32-bit value at byte 24 and the
        // channel count starts at byte 22. Checking them first shows that the decode was neither
        // resampled nor mixed to stereo.
        EXPECT_EQ(LE32(header, 24), static_cast<uint32_t>(file.rate));
        EXPECT_EQ(header[22], file.channels);
        const Bytes whole = RawPcm(mp3);
        // The frame size follows the channels, 2 bytes for mono and 4 for stereo; a fixed 4 would
        // halve the frame count of the mono files.
        const int align = 2 * file.channels;
        const int64_t frames = static_cast<int64_t>(whole.size()) / align;
        // The first range lies well inside the stream. The second, 577 to 1153, has neither end on
        // a multiple of 576. The third stops one frame before the end.
        for (const auto& [start, end] : {std::pair<int64_t, int64_t>{frames / 4, frames / 2},
                                         {577, 1153},
                                         {frames / 2 + 1, frames - 1}}) {
            SCOPED_TRACE(std::to_string(start) + " to " + std::to_string(end));
            const Outcome run = Audiodec({"decode", "-q", "--raw", "--skip", std::to_string(start),
                                          "--until", std::to_string(end), mp3, "-"});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == Slice(whole, start, end, align));
        }
    }
}

// Repeats the exactness check with four threads, and then through a conversion to FLAC.
TEST_F(CliRangeTest, ThreadsAndFlacKeepTheRange) {
    const std::string ape = ApeOf("many.ape", 100000, {"--blocks-per-frame", "4096"});
    const Bytes whole = RawPcm(ape);
    // From 5000 to 77950: at 4096 samples per frame this starts inside the second APE frame and
    // ends inside the twentieth, so both the first and the last frame decoded have to be trimmed.
    const Span span{"5000", "-0:00.5", 5000, 100000 - 22050};
    std::vector<std::string> args{"decode",  "-q",      "--raw",    "--threads", "4", "--skip",
                                  span.skip, "--until", span.until, ape,         "-"};
    const Outcome run = Audiodec(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == Slice(whole, span.start, span.end, 4));
    if (HaveTool("flac")) {
        const std::string flac = dir_.File("part.flac");
        ASSERT_EQ(Audiodec({"convert", "-q", "--skip", span.skip, "--until", span.until, ape, flac})
                      .status,
                  0);
        const std::string back = dir_.File("part.wav");
        // Decoded by the flac program, so the check of the converted file does not rest on the
        // tool under test.
        ASSERT_EQ(Shell("flac -s -d -o " + Quoted(back) + " " + Quoted(flac)).status, 0);
        EXPECT_TRUE(WavData(ReadFileBytes(back)) == Slice(whole, span.start, span.end, 4));
    }
}

// The first case is one frame past the last allowed start, as skipping the whole length is
// accepted and gives nothing. The others are an end before the start, a start counted from the
// end, four time fields, 61 seconds after a minutes field, and text that is no number.
TEST_F(CliRangeTest, RangesTheFileDoesNotHaveAreRefused) {
    const std::string ape = ApeOf("short.ape", 10000, {});
    const struct {
        std::vector<std::string> range;
        const char* message;
    } cases[] = {
        {{"--skip", "10001"}, "--skip lies past the end"},
        {{"--skip", "500", "--until", "400"}, "--until lies before --skip"},
        {{"--skip", "-5"}, "--skip takes"},
        {{"--until", "1:2:3:4"}, "--until takes"},
        {{"--skip", "0:61"}, "--skip takes"},
        {{"--skip", "abc"}, "--skip takes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"decode", "--raw"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        args.insert(args.end(), {ape, "-"});
        const Outcome run = Audiodec(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Nothing may reach standard output, so the range has to be judged before any samples are
        // written.
        EXPECT_EQ(run.out, "");
    }
    // From the end of a pipe whose length is not known.
    if (HaveTool("oggenc")) {
        const std::string ogg = dir_.File("tone.ogg");
        ASSERT_EQ(
            Shell("oggenc -Q -o " + Quoted(ogg) + " " + Quoted(Wav("t.wav", 8000, 1, 8000))).status,
            0);
        // Read through cat, the input cannot be searched for its length, which an end counted
        // backwards depends on. The status is that of the tool, as the last command of the
        // pipeline.
        const Outcome run = Shell("cat " + Quoted(ogg) + " | " + Quoted(AUDIODEC_CLI) +
                                  " decode --raw --until -1 - -");
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("needs the stream's length"), std::string::npos) << run.err;
    }
}

}  // namespace
