// Damaged frames and inputs that are no APE stream.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "GstTestSupport.h"
#include "audiodec.h"
#include "support/EncodedMedia.h"

namespace audiodec::gsttest {
namespace {

struct FrameSpan {
    int offset;
    int bytes;
};

// Where each frame's bytes lie, as the library reads them.
std::vector<FrameSpan> FrameSpans(const std::string& path) {
    ApeDecoder* decoder = ApeDecoderNew();
    EXPECT_TRUE(ApeDecoderSetupUtf8(decoder, path.c_str()));
    std::vector<FrameSpan> spans;
    const int frames = ApeDecoderGetInfo(decoder, AUDIODEC_INFO_FRAMES);
    spans.reserve(static_cast<size_t>(std::max(frames, 0)));
    for (int i = 0; i < frames; ++i) {
        spans.push_back({ApeDecoderGetFrameInfo(decoder, AUDIODEC_FRAME_INFO_OFFSET, i),
                         ApeDecoderGetFrameInfo(decoder, AUDIODEC_FRAME_INFO_BYTES, i)});
    }
    ApeDecoderDelete(decoder);
    return spans;
}

class DamageTest : public GstSuite, public ::testing::WithParamInterface<bool> {};

// Two frames fail their check: the stream plays to its full length, each damaged frame as
// silence with a warning that names it, every other frame as it was.
TEST_P(DamageTest, DamagedFramesPlayAsSilenceWithOneWarningEach) {
    const bool push = GetParam();
    Media media;
    media.blocksPerFrame = 4096;
    media.frames = 8 * 4096 + 1000;
    const int frameBytes = media.bits / 8 * media.channels;
    const std::string intact = Ape("intact", media);
    const Bytes reference = RawPcm(intact);
    const std::vector<FrameSpan> spans = FrameSpans(intact);
    ASSERT_EQ(spans.size(), 9U);
    Bytes file = test::ReadFileBytes(intact);
    for (const size_t damaged : {size_t{2}, size_t{5}}) {
        const auto middle = static_cast<size_t>(spans[damaged].offset) +
                            static_cast<size_t>(spans[damaged].bytes / 2);
        for (size_t i = 0; i < 16; ++i) {
            file[middle + i] ^= 0x5A;
        }
    }
    const std::string path = File("damaged.ape");
    test::WriteFileBytes(path, file);

    const auto pipe = push ? std::make_unique<Pipe>(path) : nullptr;
    const std::string source = push ? pipe->Source() : "filesrc location=" + InPipeline(path);
    Pipeline pipeline(source + " ! audiodecape ! appsink name=sink sync=false");
    const Bytes pcm = pipeline.PlayOn();
    EXPECT_TRUE(pipeline.eos);
    EXPECT_TRUE(pipeline.errors.empty()) << testing::PrintToString(pipeline.errors);
    ASSERT_EQ(pcm.size(), reference.size());
    ASSERT_EQ(pipeline.warnings.size(), 2U) << testing::PrintToString(pipeline.warnings);
    EXPECT_EQ(pipeline.warnings[0].rfind("APE frame 3 of 9 failed its CRC", 0), 0U)
        << pipeline.warnings[0];
    EXPECT_EQ(pipeline.warnings[1].rfind("APE frame 6 of 9 failed its CRC", 0), 0U)
        << pipeline.warnings[1];
    for (int64_t frame = 0; frame < 9; ++frame) {
        const int64_t from = frame * 4096;
        const int64_t to = std::min<int64_t>(from + 4096, media.frames);
        const Bytes got = Frames(pcm, frameBytes, from, to);
        const bool damaged = frame == 2 || frame == 5;
        const Bytes expected =
            damaged ? Bytes(got.size(), 0) : Frames(reference, frameBytes, from, to);
        EXPECT_TRUE(SameBytes(got, expected)) << "frame " << frame;
    }
}

// A file cut inside its fifth frame plays to its full length, silence from that frame on. A
// pulled file knows its length: the cut frame is named, then what is missing behind it, once. A
// pushed stream learns nothing of its length: each frame it lacks is named as it comes.
TEST_P(DamageTest, AFileCutShortPlaysToItsLengthAndTellsWhatIsMissing) {
    const bool push = GetParam();
    Media media;
    media.blocksPerFrame = 4096;
    media.frames = 8 * 4096 + 1000;
    const int frameBytes = media.bits / 8 * media.channels;
    const std::string intact = Ape("intact", media);
    const Bytes reference = RawPcm(intact);
    const std::vector<FrameSpan> spans = FrameSpans(intact);
    ASSERT_EQ(spans.size(), 9U);
    Bytes file = test::ReadFileBytes(intact);
    file.resize(static_cast<size_t>(spans[4].offset) + static_cast<size_t>(spans[4].bytes / 2));
    const std::string path = File("cut.ape");
    test::WriteFileBytes(path, file);

    const auto pipe = push ? std::make_unique<Pipe>(path) : nullptr;
    const std::string source = push ? pipe->Source() : "filesrc location=" + InPipeline(path);
    Pipeline pipeline(source + " ! audiodecape ! appsink name=sink sync=false");
    const Bytes pcm = pipeline.PlayOn();
    EXPECT_TRUE(pipeline.eos);
    EXPECT_TRUE(pipeline.errors.empty()) << testing::PrintToString(pipeline.errors);
    ASSERT_EQ(pcm.size(), reference.size());
    const int64_t cut = int64_t{4} * media.blocksPerFrame;
    EXPECT_TRUE(SameBytes(Frames(pcm, frameBytes, 0, cut), Frames(reference, frameBytes, 0, cut)));
    const Bytes rest = Frames(pcm, frameBytes, cut, media.frames);
    EXPECT_TRUE(SameBytes(rest, Bytes(rest.size(), 0)));
    std::vector<std::string> expected = {"APE frame 5 of 9 failed its CRC"};
    if (push) {
        for (int frame = 6; frame <= 9; ++frame) {
            expected.push_back("APE frame " + std::to_string(frame) + " of 9 ");
        }
    } else {
        expected.emplace_back("APE file truncated: frames 6 to 9 missing");
    }
    ASSERT_EQ(pipeline.warnings.size(), expected.size())
        << testing::PrintToString(pipeline.warnings);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(pipeline.warnings[i].rfind(expected[i], 0), 0U) << pipeline.warnings[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Scheduling, DamageTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Push" : "Pull"; });

struct BadInput {
    const char* name;
    const char* error;  // what the element says
    bool playbin;       // false for streams that another element plays
};
void PrintTo(const BadInput& param, std::ostream* out) {
    *out << param.name;
}

class BadInputTest : public GstSuite, public ::testing::WithParamInterface<BadInput> {
  protected:
    std::string Make() {
        std::string path = File("song.ape");
        const std::string name = GetParam().name;
        Bytes bytes;
        if (name == "Text") {
            const std::string text = "This is a text file with an .ape name, not audio.\n";
            for (int i = 0; i < 200; ++i) {
                bytes.insert(bytes.end(), text.begin(), text.end());
            }
        } else if (name == "CutInsideTheHeader") {
            Media media;
            media.frames = 5000;
            bytes = test::ReadFileBytes(Ape("whole", media));
            bytes.resize(30);
        } else if (name == "Mp3") {
            bytes = test::ReadFileBytes(test::MakeMp3(dir_, "song", 44100, 2, 44100, "-b 128"));
        } else if (name == "OggVorbis") {
            bytes = test::ReadFileBytes(test::MakeOgg(dir_, "song", 44100, 2, 44100, 4, 7));
        }
        test::WriteFileBytes(path, bytes);
        return path;
    }
};

// Pulled, pushed and through playbin: an error message on the bus, never a crash or a hang.
// (Run in this process: gst-launch-1.0 itself may miss its preroll's end when any element
// fails that early, one run in a hundred or so.)
TEST_P(BadInputTest, IsAnErrorMessage) {
    const std::string path = Make();
    for (const char* way : {"pull", "push", "playbin"}) {
        SCOPED_TRACE(way);
        const std::string name = way;
        if (name == "playbin" && !GetParam().playbin) {
            continue;
        }
        const auto pipe = name == "push" ? std::make_unique<Pipe>(path) : nullptr;
        const std::string line =
            name == "pull"
                ? "filesrc location=" + InPipeline(path) + " ! audiodecape name=dec ! fakesink"
            : name == "push" ? pipe->Source() + " ! audiodecape name=dec ! fakesink"
                             : "playbin uri=" + InPipeline("file://" + path) +
                                   " audio-sink=fakesink video-sink=fakesink";
        Pipeline pipeline(line);
        ASSERT_TRUE(pipeline.PlayUntilError());
        // Through playbin the type finder may turn the file away before any decoder sees it.
        if (name != "playbin") {
            EXPECT_EQ(pipeline.errors[0], std::string("dec: ") + GetParam().error);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Values(BadInput{"Text", "The stream is not an APE file.", true},
                      BadInput{"Empty", "The stream is not an APE file.", true},
                      BadInput{"CutInsideTheHeader", "The APE file cannot be opened: damaged data.",
                               true},
                      // Formats the library reads, given to the element by name.
                      BadInput{"Mp3", "The stream is not an APE file.", false},
                      BadInput{"OggVorbis", "The stream is not an APE file.", false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace audiodec::gsttest
