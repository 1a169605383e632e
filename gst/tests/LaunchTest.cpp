// The element as users run it: gst-launch-1.0 pipelines in every scheduling, and gst-play-1.0.
#include <memory>
#include <string>
#include <tuple>

#include "GstTestSupport.h"

namespace audiodec::gsttest {
namespace {

// About 1.3 s of audio over several frames, the last one partial; a rate of its own per depth.
Media MediaOf(int level, int bits, int channels) {
    Media media;
    media.level = level;
    media.bits = bits;
    media.channels = channels;
    media.rate = bits == 8 ? 11025 : bits == 16 ? 44100 : 48000;
    media.frames = media.rate + media.rate / 3 + 7;
    media.blocksPerFrame = media.rate / 4;
    return media;
}

class LaunchTest : public GstSuite,
                   public ::testing::WithParamInterface<std::tuple<int, int, int>> {};

// Pulled from a file, chosen by decodebin, pushed through a pipe: the tool's bytes each time.
TEST_P(LaunchTest, GivesTheToolsBytesInEveryScheduling) {
    const auto [level, bits, channels] = GetParam();
    const Media media = MediaOf(level, bits, channels);
    const std::string ape = Ape("in", media);
    const Bytes reference = RawPcm(ape);
    ASSERT_EQ(reference.size(), static_cast<size_t>(media.frames * bits / 8 * channels));

    const std::string out = File("out.pcm");
    const std::string file = "filesrc location=" + Quoted(ape);
    const std::string sink = "filesink location=" + Quoted(out);
    struct Way {
        const char* name;
        std::string line;
    };
    // The decodebin pipeline keeps the stream's own format, which audioconvert passes through.
    const Way ways[] = {
        {"pull", "gst-launch-1.0 -q " + file + " ! audiodecape threads=2 ! " + sink},
        {"decodebin", "gst-launch-1.0 -v " + file + " ! decodebin ! audioconvert ! audio/x-raw," +
                          "format=" + NativeFormat(bits) + " ! " + sink},
        {"push",
         "cat " + Quoted(ape) + " | timeout 60 gst-launch-1.0 -q fdsrc ! audiodecape ! " + sink},
    };
    for (const Way& way : ways) {
        std::remove(out.c_str());
        const Outcome run = Shell("timeout 60 " + way.line);
        EXPECT_EQ(run.status, 0) << way.name << ": " << run.out << run.err;
        EXPECT_TRUE(SameBytes(test::ReadFileBytes(out), reference)) << way.name;
        if (std::string(way.name) == "decodebin") {
            EXPECT_NE(run.out.find("/GstDecodeBin:decodebin0/GstAudiodecApe:audiodecape"),
                      std::string::npos)
                << "decodebin chose another element:\n"
                << run.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Media, LaunchTest,
                         ::testing::Combine(::testing::Values(1000, 2000, 3000, 4000, 5000),
                                            ::testing::Values(8, 16, 24), ::testing::Values(1, 2)),
                         [](const auto& test) {
                             return Describe(MediaOf(std::get<0>(test.param),
                                                     std::get<1>(test.param),
                                                     std::get<2>(test.param)));
                         });

class ThreadsTest : public GstSuite {};

// The threads property reaches the library's options: whatever it is, pulled or pushed, the
// frames are the tool's.
TEST_F(ThreadsTest, AnyNumberOfThreadsGivesTheToolsFrames) {
    Media media = MediaOf(4000, 24, 2);
    media.frames = 5 * media.rate + 11;
    const std::string ape = Ape("in", media);
    const Bytes reference = RawPcm(ape);
    for (const int threads : {0, 4}) {
        for (const bool push : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) +
                         (push ? " threads, pushed" : " threads, pulled"));
            const auto pipe = push ? std::make_unique<Pipe>(ape) : nullptr;
            const std::string source =
                push ? pipe->Source() : "filesrc location=" + InPipeline(ape);
            Pipeline pipeline(source + " ! audiodecape threads=" + std::to_string(threads) +
                              " ! appsink name=sink sync=false");
            const Bytes pcm = pipeline.PlayOn();
            EXPECT_TRUE(pipeline.eos);
            EXPECT_TRUE(pipeline.errors.empty()) << testing::PrintToString(pipeline.errors);
            EXPECT_TRUE(SameBytes(pcm, reference));
        }
    }
}

class PlayTest : public GstSuite {};

TEST_F(PlayTest, PlaysAFileToTheEndOnAFakeSink) {
    const Media media = MediaOf(2000, 16, 2);
    const std::string ape = Ape("song", media);
    const Outcome run =
        Shell("timeout 60 gst-play-1.0 --no-interactive --audiosink=fakesink -v " + Quoted(ape));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("/GstAudiodecApe:audiodecape"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Reached end of play list."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
    // The last status line stands at the duration: "0:00:01.3 / 0:00:01.3".
    const size_t slash = run.out.rfind(" / ");
    ASSERT_NE(slash, std::string::npos) << run.out;
    const size_t from = run.out.find_last_of(" \r\n", slash - 1) + 1;
    const std::string last = run.out.substr(from, slash - from);
    const std::string duration = run.out.substr(slash + 3, last.size());
    EXPECT_EQ(duration, "0:00:01.3");
    EXPECT_EQ(last, duration);
}

// decodebin, discoverer and playbin could only ever pick audiodecape for an APE stream: no other
// element names APE in what it takes (elements that take anything at all do not decode).
TEST(ApeDecoders, AudiodecapeIsTheOnlyElementThatTakesApeStreams) {
    GList* factories =
        gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_ANY, GST_RANK_NONE);
    GstCaps* ape = gst_caps_from_string("application/x-ape");
    std::vector<std::string> names;
    for (GList* item = factories; item != nullptr; item = item->next) {
        auto* factory = static_cast<GstElementFactory*>(item->data);
        for (const GList* pad = gst_element_factory_get_static_pad_templates(factory);
             pad != nullptr; pad = pad->next) {
            auto* templ = static_cast<GstStaticPadTemplate*>(pad->data);
            GstCaps* caps = gst_static_caps_get(&templ->static_caps);
            if (templ->direction == GST_PAD_SINK && !gst_caps_is_any(caps) &&
                gst_caps_can_intersect(caps, ape)) {
                names.emplace_back(GST_OBJECT_NAME(factory));
            }
            gst_caps_unref(caps);
        }
    }
    gst_plugin_feature_list_free(factories);
    gst_caps_unref(ape);
    EXPECT_EQ(names, std::vector<std::string>{"audiodecape"});
}

}  // namespace
}  // namespace audiodec::gsttest
