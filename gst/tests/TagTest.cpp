// The file's tag as GStreamer tags, in the element's own tag list and in gst-discoverer-1.0.
#include <gst/tag/tag.h>

#include <cstdio>
#include <memory>
#include <string>

#include "GstTestSupport.h"

namespace audiodec::gsttest {
namespace {

// Bytes that begin as a PNG image does (what GStreamer's type finding looks at), then a
// payload of their own.
Bytes PngPicture(size_t payload) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0,
                 0,    0,   1,   0,   0,    0,    1,    8,    2, 0, 0, 0,  0x90, 0x77, 0x53, 0xDE};
    // The values run 3, 10, 17 and wrap at 256 (i = 37 gives 262, stored as 6). As 7 is odd, all
    // 256 byte values occur before the pattern repeats, zero among them, so a copy that stops at a
    // zero byte shows.
    for (size_t i = 0; i < payload; ++i) {
        png.push_back(static_cast<uint8_t>(i * 7 + 3));
    }
    return png;
}

// Holds the helpers shared by the plain tests and by the parameterised fixture derived from it.
class TagTest : public GstSuite {
  protected:
    static std::vector<std::string> TagArgs(const std::string& cover) {
        // Arguments come in pairs, an option and its "name=value". Artist is given twice to make
        // one field of two values, and "3/12" has to come out as a track number and a track count.
        // The expectations in the tests repeat these texts, so change them together.
        return {"--set",        "Title=Song for the element",
                "--set",        "Artist=First",
                "--set",        "Artist=Second",
                "--set",        "Album=An album",
                "--set",        "Year=2021",
                "--set",        "Track=3/12",
                "--set",        "Genre=Electronic",
                "--set",        "Comment=made by the test",
                "--set",        "REPLAYGAIN_TRACK_GAIN=-6.50 dB",
                "--set",        "REPLAYGAIN_TRACK_PEAK=0.912345",
                "--set",        "REPLAYGAIN_ALBUM_GAIN=-7.25 dB",
                "--set",        "REPLAYGAIN_ALBUM_PEAK=0.998",
                "--set-binary", "Cover Art (Front)=" + cover};
    }

    // Every tag the element sends while a pulled stream plays.
    static GstTagList* PlayedTags(Pipeline& pipeline) {
        // The PCM is not needed; playing to the end is what makes a pushed stream reach its tag.
        // The list returned stays the pipeline's: callers do not release it, and read it only
        // while the pipeline lives.
        pipeline.PlayOn();
        EXPECT_TRUE(pipeline.errors.empty()) << testing::PrintToString(pipeline.errors);
        return pipeline.tags;
    }
};

// The peeked text belongs to the list and is copied into the result. A null list, a missing tag or
// an index past the last value gives an empty string, so a comparison fails instead of crashing.
std::string StringTag(const GstTagList* tags, const char* tag, guint index = 0) {
    const gchar* value = nullptr;
    return tags != nullptr && gst_tag_list_peek_string_index(tags, tag, index, &value) ? value : "";
}

// The parameter is true for a pushed stream and false for a pulled file.
class TagListTest : public TagTest, public ::testing::WithParamInterface<bool> {};

// A pulled file's tag is read as the stream opens; a pushed stream's tag, at its end, is read
// when the end is reached, and comes before the end of the stream.
TEST_P(TagListTest, TheFilesFieldsBecomeATagList) {
    const bool push = GetParam();
    const Bytes png = PngPicture(300);
    const std::string cover = File("cover.png");
    // The picture has to be on disk before the APE file is made, because the tag arguments only
    // name its path.
    test::WriteFileBytes(cover, png);
    const std::string ape = Ape("tagged", Media{}, TagArgs(cover));
    const auto pipe = push ? std::make_unique<Pipe>(ape) : nullptr;
    const std::string source = push ? pipe->Source() : "filesrc location=" + InPipeline(ape);
    Pipeline pipeline(source + " ! audiodecape ! appsink name=sink sync=false");
    const GstTagList* tags = PlayedTags(pipeline);
    EXPECT_TRUE(pipeline.eos);
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(StringTag(tags, GST_TAG_TITLE), "Song for the element");
    // The count is checked besides the two values, so a repeated or joined artist would fail too.
    EXPECT_EQ(gst_tag_list_get_tag_size(tags, GST_TAG_ARTIST), 2U);
    EXPECT_EQ(StringTag(tags, GST_TAG_ARTIST, 0), "First");
    EXPECT_EQ(StringTag(tags, GST_TAG_ARTIST, 1), "Second");
    EXPECT_EQ(StringTag(tags, GST_TAG_ALBUM), "An album");
    EXPECT_EQ(StringTag(tags, GST_TAG_GENRE), "Electronic");
    EXPECT_EQ(StringTag(tags, GST_TAG_COMMENT), "made by the test");
    // No field of the file says this; it is the element's own addition to the list.
    EXPECT_EQ(StringTag(tags, GST_TAG_AUDIO_CODEC), "APE");
    GstDateTime* date = nullptr;
    // The getter hands over a reference, released below once the year has been read.
    ASSERT_TRUE(gst_tag_list_get_date_time(tags, GST_TAG_DATE_TIME, &date));
    EXPECT_EQ(gst_date_time_get_year(date), 2021);
    gst_date_time_unref(date);
    guint number = 0;
    EXPECT_TRUE(gst_tag_list_get_uint(tags, GST_TAG_TRACK_NUMBER, &number));
    EXPECT_EQ(number, 3U);
    EXPECT_TRUE(gst_tag_list_get_uint(tags, GST_TAG_TRACK_COUNT, &number));
    EXPECT_EQ(number, 12U);
    struct Gain {
        const char* tag;
        double value;
    };
    // The gains are stored as text with a unit, "-6.50 dB", and have to arrive as plain numbers.
    // EXPECT_DOUBLE_EQ allows a few units in the last place for the parsing.
    for (const Gain& gain : {Gain{GST_TAG_TRACK_GAIN, -6.5}, Gain{GST_TAG_TRACK_PEAK, 0.912345},
                             Gain{GST_TAG_ALBUM_GAIN, -7.25}, Gain{GST_TAG_ALBUM_PEAK, 0.998}}) {
        double value = 0;
        EXPECT_TRUE(gst_tag_list_get_double(tags, gain.tag, &value)) << gain.tag;
        EXPECT_DOUBLE_EQ(value, gain.value) << gain.tag;
    }

    GstSample* image = nullptr;
    // This sample is the caller's own reference, while its caps, info structure and buffer are
    // borrowed from it. All of them are used before the unref at the end.
    ASSERT_TRUE(gst_tag_list_get_sample(tags, GST_TAG_IMAGE, &image));
    EXPECT_STREQ(gst_structure_get_name(gst_caps_get_structure(gst_sample_get_caps(image), 0)),
                 "image/png");
    int type = -1;
    // The picture's role is derived from the field's name, "Cover Art (Front)", and travels in the
    // sample's info structure, not in its caps.
    EXPECT_TRUE(gst_structure_get_enum(gst_sample_get_info(image), "image-type",
                                       GST_TYPE_TAG_IMAGE_TYPE, &type));
    EXPECT_EQ(type, GST_TAG_IMAGE_TYPE_FRONT_COVER);
    GstBuffer* buffer = gst_sample_get_buffer(image);
    Bytes stored(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, stored.data(), stored.size());
    // The whole picture is compared, 33 header bytes and 300 of payload, so anything left in front
    // of it or cut from its end would fail.
    EXPECT_TRUE(SameBytes(stored, png));
    gst_sample_unref(image);
}

// Bool() runs the test with false and then true, named Pull and Push.
INSTANTIATE_TEST_SUITE_P(Scheduling, TagListTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Push" : "Pull"; });

// Behind apedemux (decodebin's way with a tagged file) the tag is gone from the stream: what
// apedemux read of it comes through, with the element's own stream tags.
TEST_F(TagTest, TagsFromUpstreamArePassedOn) {
    const std::string ape = Ape("tagged", Media{}, {"--set", "Title=Read in front"});
    Pipeline pipeline("filesrc location=" + InPipeline(ape) +
                      " ! apedemux ! audiodecape ! appsink name=sink sync=false");
    const GstTagList* tags = PlayedTags(pipeline);
    ASSERT_NE(tags, nullptr);
    // The title and the container format come from upstream and the codec from the element, so its
    // own tags have to be merged with those it receives, not replace them.
    EXPECT_EQ(StringTag(tags, GST_TAG_TITLE), "Read in front");
    EXPECT_EQ(StringTag(tags, GST_TAG_CONTAINER_FORMAT), "APE tag");
    EXPECT_EQ(StringTag(tags, GST_TAG_AUDIO_CODEC), "APE");
}

// The bit rate is the audio's: a large picture in the tag changes nothing.
TEST_F(TagTest, TheBitRateCountsTheAudioAlone) {
    const Media media;
    const std::string cover = File("cover.png");
    // Over 200 kB of picture in a short file, enough to raise the rate clearly if the tag's bytes
    // were counted.
    test::WriteFileBytes(cover, PngPicture(200000));
    const std::string plain = Ape("plain", media);
    const std::string tagged = Ape("tagged", media, {"--set-binary", "Cover Art (Front)=" + cover});
    guint rates[2] = {0, 0};
    const std::string files[2] = {plain, tagged};
    // Each file gets a pipeline of its own, and the rate is copied out before that pipeline and
    // its tag list go away.
    for (int i = 0; i < 2; ++i) {
        Pipeline pipeline("filesrc location=" + InPipeline(files[i]) +
                          " ! audiodecape ! appsink name=sink sync=false");
        const GstTagList* tags = PlayedTags(pipeline);
        ASSERT_NE(tags, nullptr);
        EXPECT_TRUE(gst_tag_list_get_uint(tags, GST_TAG_BITRATE, &rates[i]));
    }
    EXPECT_EQ(rates[1], rates[0]);
    // Within the headers' few bytes of the whole untagged file's rate.
    const auto bytes = static_cast<double>(test::ReadFileBytes(plain).size());
    // Bits per millisecond times 1000 are bits per second: 100000 bytes over 1000 ms give 800, so
    // 800000. The 2 % margin covers the header bytes that the whole file's size includes.
    const double milliseconds = static_cast<double>(media.frames) * 1000.0 / media.rate;
    EXPECT_NEAR(rates[0], bytes * 8.0 / milliseconds * 1000.0, 0.02 * rates[0]);
}

TEST_F(TagTest, DiscovererReportsTheExactDurationAndTheTags) {
    Media media;
    media.frames = 54321;
    const std::string cover = File("cover.png");
    test::WriteFileBytes(cover, PngPicture(100));
    const std::string ape = Ape("tagged", media, TagArgs(cover));
    // The time limit turns a hang into a nonzero status, which the assertion below reports along
    // with the tool's output.
    const Outcome run = Shell("timeout 60 gst-discoverer-1.0 -v " + Quoted(ape));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // 54321 frames at 44.1 kHz: 1.231768707... s, cut to whole nanoseconds.
    const GstClockTime duration = FrameTime(media.frames, media.rate);
    // The text here is "Duration: 0:00:01.231768707", 27 characters, so the buffer has ample room.
    // All nine decimals are compared, which would show an error of a single frame, about 22676 ns.
    char expected[64];
    std::snprintf(expected, sizeof(expected), "Duration: %" GST_TIME_FORMAT,
                  GST_TIME_ARGS(duration));
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    // Each text is searched for anywhere in the output, so indentation and order do not matter,
    // and "-6.5" matches however many decimals are printed after it.
    for (const char* line :
         {"title: Song for the element", "artist: First", "album: An album", "genre: Electronic",
          "comment: made by the test", "track number: 3", "track count: 12",
          "replaygain track gain: -6.5", "replaygain album peak: 0.998", "date: 2021",
          "audio codec: APE", "Sample rate: 44100", "Channels: 2", "Depth: 16"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
}

}  // namespace
}  // namespace audiodec::gsttest
