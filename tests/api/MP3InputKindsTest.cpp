#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/MediaSuite.h"
#include "support/StreamHandle.h"

// The same bytes give the same frames and the same refusal whatever input they come through: a
// path, memory, seekable callbacks or a pipe (unseekable callbacks, which libmpg123 cannot peek
// ahead in unless asked to, nor tell the end of a stream from a failing read).

namespace {

using Input = audiodec::test::StreamInput;
using audiodec::test::ReadFileBytes;
using audiodec::test::WriteFileBytes;

class MP3InputKindsTest
    : public audiodec::test::MediaSuite<MP3InputKindsTest, audiodec::test::Encoder::Lame> {
  public:
    static void Make(audiodec::test::TempDir& dir, std::map<std::string, std::string>& files) {
        const std::string mono8k =
            audiodec::test::MakeMp3(dir, "mono8k", 8000, 1, 20000, "-m m -b 8 --resample 8");
        const std::string mono22k = audiodec::test::MakeMp3(dir, "mono22k", 22050, 1, 40000,
                                                            "-m m -b 128 --resample 22.05");
        files["whole"] = mono22k;
        files["tagged"] = audiodec::test::MakeMp3(dir, "tagged", 44100, 2, 30000,
                                                  "-b 96 --tt Title --ta Artist --tc Note");
        // Files as small as a few frames, most of them cut inside a frame.
        for (const size_t bytes : {300u, 600u, 1044u, 1500u, 2000u}) {
            for (const std::string& from : {mono8k, mono22k}) {
                std::vector<uint8_t> head = ReadFileBytes(from);
                head.resize(std::min(head.size(), bytes));
                const std::string name =
                    (from == mono8k ? "mono8k_" : "mono22k_") + std::to_string(bytes);
                files[name] = dir.File(name + ".mp3");
                WriteFileBytes(files[name], head);
            }
        }
        // No MPEG audio at all, though noise may hold what looks like a frame header.
        const std::vector<uint8_t> ape = ReadFileBytes(AUDIODEC_SAMPLES_DIR "/chord.ape");
        files["ape"] = dir.File("chord.ape");
        WriteFileBytes(files["ape"], ape);
        const std::string words(3000, 'w');
        files["text"] = dir.File("words.txt");
        WriteFileBytes(files["text"], std::vector<uint8_t>(words.begin(), words.end()));
    }
};

struct Outcome {
    bool opened = false;
    int error = 0;
    int rate = 0;
    int channels = 0;
    std::vector<uint8_t> pcm;
    int end = 0;  // what the last Read gave: 0 at the end, or a failure
};

Outcome Decode(const std::string& path, Input input, bool keep) {
    Outcome out;
    audiodec::test::StreamHandle<audiodec::test::Mp3Family> handle(
        path, input, AUDIODEC_SAMPLE_DEFAULT, 700, keep);
    out.opened = handle.ok();
    out.error = MP3DecoderGetError(handle.get());
    if (!out.opened) {
        return out;
    }
    out.rate = MP3DecoderGetSampleRate(handle.get());
    out.channels = MP3DecoderGetChannels(handle.get());
    std::vector<uint8_t> chunk(4 * 1000);
    for (;;) {
        const int frameBytes = 2 * MP3DecoderGetChannels(handle.get());
        const int got = MP3DecoderRead(handle.get(), chunk.data(), 1000);
        if (got <= 0) {
            out.end = got;
            break;
        }
        out.pcm.insert(out.pcm.end(), chunk.begin(), chunk.begin() + got * frameBytes);
    }
    out.error = MP3DecoderGetError(handle.get());
    return out;
}

TEST_F(MP3InputKindsTest, EveryInputGivesTheSameFramesAndTheSameRefusal) {
    for (const auto& [name, path] : files_) {
        SCOPED_TRACE(name);
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(keep ? "source format" : "44.1 kHz stereo");
            // By path the classic output goes through the conversion stream, which opens any
            // file; the other inputs are held to the stream decoder's answer by memory.
            const Input first = keep ? Input::Path : Input::Memory;
            const Outcome expected = Decode(path, first, keep);
            for (const Input input : audiodec::test::kStreamInputs) {
                if (!keep && input == Input::Path) {
                    continue;
                }
                SCOPED_TRACE(audiodec::test::Name(input));
                const Outcome got = Decode(path, input, keep);
                EXPECT_EQ(got.opened, expected.opened);
                EXPECT_EQ(got.error, expected.error);
                EXPECT_EQ(got.rate, expected.rate);
                EXPECT_EQ(got.channels, expected.channels);
                EXPECT_EQ(got.pcm.size(), expected.pcm.size());
                EXPECT_TRUE(got.pcm == expected.pcm);
                EXPECT_EQ(got.end, expected.end);
            }
            if (name == "ape" || name == "text") {
                EXPECT_FALSE(expected.opened);
                EXPECT_EQ(expected.error, AUDIODEC_E_FORMAT);
            }
            if (name == "whole" || name == "tagged") {
                EXPECT_GT(expected.pcm.size(), 40000u);
                EXPECT_EQ(expected.end, 0);
            }
        }
    }
}

}  // namespace
