// Seeking, queries and caps in pipelines run in this process.
#include <gst/app/gstappsink.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <random>

#include "GstTestSupport.h"
#include "audiodec.h"

namespace audiodec::gsttest {
namespace {

// Drives the decoder element in short pipelines and checks seeks, queries and negotiated caps
// against a reference for the same file. The Media builders describe small files, and Pull turns a
// file's path into a pipeline description. A pipeline is brought to PAUSED before it is sought or
// queried, because the element has to have opened its stream by then. What a seek delivers is
// compared with the span of a full decode cut out by frame number, and what caps negotiation
// delivers is compared with LibraryPcm, which reads the file through the C interface.
Media Stereo16() {
    Media media;
    media.frames = 60000;
    media.blocksPerFrame = 8192;
    return media;
}

// 50001 frames in APE frames of 6000 make eight full ones and a last one of 2001, so seeks near
// the end meet a short frame. Three bytes per sample also make any mix-up of bytes and frames
// visible.
Media Mono24() {
    Media media;
    media.bits = 24;
    media.channels = 1;
    media.rate = 48000;
    media.frames = 50001;
    media.blocksPerFrame = 6000;
    media.level = 4000;
    return media;
}

// One byte per sample, and 20011 frames in APE frames of 3000: six full ones, then a last one of
// 2011.
Media Mono8() {
    Media media;
    media.bits = 8;
    media.channels = 1;
    media.rate = 8000;
    media.frames = 20011;
    media.blocksPerFrame = 3000;
    media.level = 5000;
    return media;
}

// Bytes of one sample of every channel: 16-bit stereo gives 16 / 8 * 2 = 4, 24-bit mono 3, 8-bit
// mono 1. The division comes first, so the depth has to be a multiple of 8.
int FrameBytes(const Media& media) {
    return media.bits / 8 * media.channels;
}

// With empty caps the filter and its link are left out altogether. The names "dec" and "sink" are
// how the tests reach the elements, and sync=false lets buffers through without waiting for the
// clock.
std::string Pull(const std::string& ape, const std::string& caps = "") {
    return "filesrc location=" + InPipeline(ape) + " ! audiodecape name=dec ! " +
           (caps.empty() ? "" : caps + " ! ") + "appsink name=sink sync=false";
}

// The format decides whether the seek value is a frame number or nanoseconds; the expected landing
// frame is the same for both.
struct SeekCase {
    const char* name;
    Media media;
    GstFormat format;
    int threads = 0;  // the element's property
};
// googletest finds this by argument-dependent lookup, so a failure shows the case's name instead
// of the struct's raw bytes.
void PrintTo(const SeekCase& param, std::ostream* out) {
    *out << param.name;
}

class RandomSeekTest : public GstSuite, public ::testing::WithParamInterface<SeekCase> {};

// The first buffer after a flushing seek, in samples or in time, starts at the exact frame that
// a decode from the start has there.
TEST_P(RandomSeekTest, LandsOnTheExactSample) {
    const SeekCase& param = GetParam();
    const Media& media = param.media;
    const std::string ape = Ape("in", media);
    const Bytes reference = RawPcm(ape);
    Pipeline pipeline(Pull(ape));
    // Set while the pipeline has not yet left its initial state, since the library takes a thread
    // count only before Setup.
    g_object_set(pipeline.Element("dec"), "threads", param.threads, nullptr);
    ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED)) << testing::PrintToString(pipeline.errors);

    // A fixed seed, so a failing target comes up again on the next run.
    std::mt19937 random(26);
    const int64_t frame = media.blocksPerFrame;
    // The edges of APE frames and of the file. For 8192 blocks per frame and 60000 frames these
    // are 0, 1, 8191, 8192, 8193, 24576, 59999 and 30000.
    std::vector<int64_t> targets = {0,         1,         frame - 1,        frame,
                                    frame + 1, 3 * frame, media.frames - 1, media.frames / 2};
    // Both bounds are inclusive, so the last target possible is the last frame; the end itself
    // would leave no buffer to preroll.
    std::uniform_int_distribution<int64_t> anywhere(0, media.frames - 1);
    for (int i = 0; i < 20; ++i) {
        targets.push_back(anywhere(random));
    }
    // All 28 seeks run on one pipeline, so each starts from wherever the one before it left the
    // decoder, forwards or backwards.
    for (const int64_t target : targets) {
        gint64 value = target;
        if (param.format == GST_FORMAT_TIME) {
            // Any time after the frame before it and up to its own lands on it.
            const GstClockTime own = FrameTime(target, media.rate);
            // FrameTime cuts to whole nanoseconds. At 44100 Hz frame 1 is at 22675 and frame 2 at
            // 45351, so any value from 22676 to 45351 has to land on frame 2. Frame 0 has no frame
            // before it and gets its own time alone.
            const GstClockTime before = target > 0 ? FrameTime(target - 1, media.rate) + 1 : own;
            value = static_cast<gint64>(
                std::uniform_int_distribution<GstClockTime>(before, own)(random));
        }
        ASSERT_TRUE(gst_element_seek_simple(
            pipeline.Get(), param.format,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), value))
            << "seek to " << value;
        // The flush has thrown away the prerolled buffer, so the pipeline prerolls again before a
        // sample is taken; without this step the sample could belong to the previous target.
        ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED));
        GstSample* sample = pipeline.PrerollSample();
        ASSERT_NE(sample, nullptr) << "frame " << target;
        // The buffer is borrowed from the sample, which is therefore released only at the end of
        // the loop body.
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        EXPECT_EQ(GST_BUFFER_OFFSET(buffer), static_cast<guint64>(target));
        EXPECT_EQ(GST_BUFFER_PTS(buffer), FrameTime(target, media.rate));
        Bytes got(gst_buffer_get_size(buffer));
        gst_buffer_extract(buffer, 0, got.data(), got.size());
        // The element chooses the size of its buffers, so the span to compare follows from what
        // arrived: 4096 bytes of 16-bit stereo from frame 8191 are 1024 frames and end at 9215.
        const int64_t end = target + static_cast<int64_t>(got.size()) / FrameBytes(media);
        EXPECT_TRUE(SameBytes(got, Frames(reference, FrameBytes(media), target, end)))
            << "frame " << target;
        // The element is asked directly. It counts what it has handed on, so its position is the
        // end of the prerolled buffer and not the seek target. The sink holds that buffer while
        // paused, which keeps the position still.
        gint64 position = -1;
        EXPECT_TRUE(
            gst_element_query_position(pipeline.Element("dec"), GST_FORMAT_DEFAULT, &position));
        EXPECT_EQ(position, end);
        EXPECT_TRUE(
            gst_element_query_position(pipeline.Element("dec"), GST_FORMAT_TIME, &position));
        EXPECT_EQ(position, static_cast<gint64>(FrameTime(end, media.rate)));
        gst_sample_unref(sample);
    }
    EXPECT_TRUE(pipeline.errors.empty()) << testing::PrintToString(pipeline.errors);
}

// The last argument names each test after its case, so the names have to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, RandomSeekTest,
    ::testing::Values(SeekCase{"Time16bitStereo", Stereo16(), GST_FORMAT_TIME},
                      SeekCase{"Samples16bitStereo", Stereo16(), GST_FORMAT_DEFAULT},
                      SeekCase{"Time24bitMono", Mono24(), GST_FORMAT_TIME},
                      SeekCase{"Samples8bitMono", Mono8(), GST_FORMAT_DEFAULT},
                      // Decoding ahead on other threads must not change where a seek lands.
                      SeekCase{"Time16bitStereoFourThreads", Stereo16(), GST_FORMAT_TIME, 4}),
    [](const auto& test) { return std::string(test.param.name); });

class SeekTest : public GstSuite {};

// A segment seek plays exactly its span and ends in SEGMENT_DONE; a non-flushing segment seek
// from there goes on seamlessly, and a plain one plays to the end.
TEST_F(SeekTest, SegmentSeeksEndInSegmentDone) {
    const Media media = Stereo16();
    const int bytes = FrameBytes(media);
    const std::string ape = Ape("in", media);
    const Bytes reference = RawPcm(ape);
    Pipeline pipeline(Pull(ape));
    ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED));
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE |
                                                 GST_SEEK_FLAG_SEGMENT);
    // The stop is exclusive: 20011 - 5003 = 15008 frames, or 60032 bytes. Both ends lie inside APE
    // frames of 8192 blocks, so the element has to cut the first and the last one.
    ASSERT_TRUE(gst_element_seek(pipeline.Get(), 1.0, GST_FORMAT_DEFAULT, flags, GST_SEEK_TYPE_SET,
                                 5003, GST_SEEK_TYPE_SET, 20011));
    EXPECT_TRUE(SameBytes(pipeline.PlayOn(), Frames(reference, bytes, 5003, 20011)));
    EXPECT_EQ(pipeline.segmentsDone, 1);

    // No flush here: the first segment has played out, so nothing stale is queued, and the new
    // segment follows on from it.
    const auto follow = static_cast<GstSeekFlags>(GST_SEEK_FLAG_ACCURATE | GST_SEEK_FLAG_SEGMENT);
    // These times are cut to 680272108 and 935011337 ns, each a little before its frame. Both
    // therefore have to round up to a frame; rounding down would play 29999 to 41233.
    ASSERT_TRUE(gst_element_seek(pipeline.Get(), 1.0, GST_FORMAT_TIME, follow, GST_SEEK_TYPE_SET,
                                 static_cast<gint64>(FrameTime(30000, media.rate)),
                                 GST_SEEK_TYPE_SET,
                                 static_cast<gint64>(FrameTime(41234, media.rate))));
    EXPECT_TRUE(SameBytes(pipeline.PlayOn(), Frames(reference, bytes, 30000, 41234)));
    EXPECT_EQ(pipeline.segmentsDone, 2);
    EXPECT_FALSE(pipeline.eos);

    // A stop of -1 means the end of the stream. Without the segment flag the element ends in EOS,
    // so the running count of finished segments stays at 2.
    ASSERT_TRUE(
        gst_element_seek(pipeline.Get(), 1.0, GST_FORMAT_DEFAULT,
                         static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                         GST_SEEK_TYPE_SET, 51000, GST_SEEK_TYPE_SET, -1));
    EXPECT_TRUE(SameBytes(pipeline.PlayOn(), Frames(reference, bytes, 51000, media.frames)));
    EXPECT_TRUE(pipeline.eos);
    EXPECT_EQ(pipeline.segmentsDone, 2);
    EXPECT_TRUE(pipeline.errors.empty()) << testing::PrintToString(pipeline.errors);
}

// Duration in both formats is the exact sample count, known from the header in either mode;
// only a pulled stream seeks.
TEST_F(SeekTest, QueriesAnswerInTimeAndSamples) {
    const Media media = Mono24();
    const std::string ape = Ape("in", media);
    for (const bool push : {false, true}) {
        SCOPED_TRACE(push ? "push" : "pull");
        // Declared before the pipeline and so destroyed after it: the pushed source outlives the
        // elements reading from it. It stays null when the file is pulled.
        const auto pipe = push ? std::make_unique<Pipe>(ape) : nullptr;
        const std::string source = push ? pipe->Source() : "filesrc location=" + InPipeline(ape);
        Pipeline pipeline(source + " ! audiodecape name=dec ! appsink name=sink sync=false");
        ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED));
        GstElement* dec = pipeline.Element("dec");
        gint64 value = -1;
        EXPECT_TRUE(gst_element_query_duration(dec, GST_FORMAT_DEFAULT, &value));
        EXPECT_EQ(value, media.frames);
        // The pipeline passes the question to its sink, which asks upstream, so the answer also
        // has to travel through the link. 50001 frames at 48 kHz are 1041687500 ns.
        EXPECT_TRUE(gst_element_query_duration(pipeline.Get(), GST_FORMAT_TIME, &value));
        EXPECT_EQ(value, static_cast<gint64>(FrameTime(media.frames, media.rate)));

        GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
        EXPECT_TRUE(gst_element_query(dec, query));
        gboolean seekable = FALSE;
        gint64 end = -1;
        // Null skips an answer that is not wanted. The end is expected for a pushed stream as
        // well, although that one reports itself unseekable.
        gst_query_parse_seeking(query, nullptr, &seekable, nullptr, &end);
        gst_query_unref(query);
        EXPECT_EQ(seekable, !push);
        EXPECT_EQ(end, static_cast<gint64>(FrameTime(media.frames, media.rate)));
        EXPECT_EQ(
            gst_element_seek_simple(pipeline.Get(), GST_FORMAT_DEFAULT, GST_SEEK_FLAG_FLUSH, 1000),
            !push);

        gint64 converted = -1;
        EXPECT_TRUE(
            gst_element_query_convert(dec, GST_FORMAT_DEFAULT, 48000, GST_FORMAT_TIME, &converted));
        EXPECT_EQ(converted, static_cast<gint64>(GST_SECOND));
    }
}

// The library's own frames in the sample format, read through its exports.
Bytes LibraryPcm(const std::string& path, int sampleFormat) {
    Bytes pcm;
    ApeDecoder* decoder = ApeDecoderNew();
    // Has to come before Setup, after which the library refuses a change of format.
    EXPECT_EQ(ApeDecoderSetSampleFormat(decoder, sampleFormat), 0);
    EXPECT_TRUE(ApeDecoderSetupUtf8(decoder, path.c_str()));
    // F32 and S32 take 4 bytes per sample at any depth: 24-bit stereo has frames of 6 bytes by
    // default and of 8 in either of these.
    const int frameBytes = ApeDecoderGetInfo(decoder, AUDIODEC_INFO_CHANNELS) *
                           (sampleFormat == AUDIODEC_SAMPLE_DEFAULT
                                ? ApeDecoderGetInfo(decoder, AUDIODEC_INFO_BYTES_PER_SAMPLE)
                                : 4);
    // After a failed Setup the queries give -1 and frameBytes can be -4, which would become a huge
    // size when cast. The lower bound of 1 keeps the allocation sane, and the failed read then
    // ends the loop.
    Bytes chunk(static_cast<size_t>(std::max(frameBytes, 1)) * 4096);
    int got = 0;
    while ((got = ApeDecoderRead(decoder, chunk.data(), 4096)) > 0) {
        pcm.insert(pcm.end(), chunk.begin(),
                   chunk.begin() + static_cast<std::ptrdiff_t>(got) * frameBytes);
    }
    // Zero is the end of the stream; a negative code would mean the reference is cut short.
    EXPECT_EQ(got, 0);
    ApeDecoderDelete(decoder);
    return pcm;
}

// One negotiation: what downstream accepts, the format the element has to settle on, and the
// library format whose bytes prove that the samples were converted and not just relabelled.
struct FormatCase {
    const char* name;
    int bits;
    bool push;
    const char* downstream;  // the caps downstream takes
    const char* format;      // the caps the element must choose
    int sampleFormat;        // the library's frames it must then deliver
};
void PrintTo(const FormatCase& param, std::ostream* out) {
    *out << param.name;
}

class FormatTest : public GstSuite, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, DeliversTheFormatDownstreamAsksFor) {
    const FormatCase& param = GetParam();
    Media media = Stereo16();
    media.bits = param.bits;
    media.frames = 20000;
    const std::string ape = Ape("in", media);
    const auto pipe = param.push ? std::make_unique<Pipe>(ape) : nullptr;
    const std::string source = param.push ? pipe->Source() : "filesrc location=" + InPipeline(ape);
    Pipeline pipeline(source + " ! audiodecape ! " + param.downstream +
                      " ! appsink name=sink sync=false");
    const Bytes pcm = pipeline.PlayOn();
    EXPECT_TRUE(pipeline.errors.empty()) << testing::PrintToString(pipeline.errors);
    // Exactly one set of caps: the format is settled once and does not change midway. The
    // assertion also guards the index below.
    ASSERT_EQ(pipeline.caps.size(), 1U);
    EXPECT_STREQ(gst_structure_get_string(gst_caps_get_structure(pipeline.caps[0], 0), "format"),
                 param.format);
    EXPECT_TRUE(SameBytes(pcm, LibraryPcm(ape, param.sampleFormat)));
}

INSTANTIATE_TEST_SUITE_P(
    Caps, FormatTest,
    ::testing::Values(FormatCase{"NativeWhereAnythingGoes16", 16, false, "audio/x-raw", "S16LE",
                                 AUDIODEC_SAMPLE_DEFAULT},
                      FormatCase{"NativeFirstAmongOthers8", 8, false,
                                 "audio/x-raw,format={U8,F32LE}", "U8", AUDIODEC_SAMPLE_DEFAULT},
                      FormatCase{"S32Asked16", 16, false, "audio/x-raw,format=S32LE", "S32LE",
                                 AUDIODEC_SAMPLE_S32},
                      FormatCase{"F32Asked24", 24, false, "audio/x-raw,format=F32LE", "F32LE",
                                 AUDIODEC_SAMPLE_F32},
                      FormatCase{"S32Asked8Pushed", 8, true, "audio/x-raw,format=S32LE", "S32LE",
                                 AUDIODEC_SAMPLE_S32},
                      FormatCase{"F32Asked16Pushed", 16, true, "audio/x-raw,format=F32LE", "F32LE",
                                 AUDIODEC_SAMPLE_F32},
                      // Downstream prefers a depth the stream has not: 32 bits hold it whole.
                      FormatCase{"S32WhereTheNativeIsRefused24", 24, false,
                                 "audio/x-raw,format={S16LE,S32LE}", "S32LE", AUDIODEC_SAMPLE_S32}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace audiodec::gsttest
