/*
 * Checks the comments, pictures and bitrate the engine gives against files built during the test.
 * Each test starts from one short plain stream, has mutagen write tags into a copy, and reads that
 * copy back with both mutagen and the engine. Mutagen's reading sets the expectation, so even
 * broken pictures are judged by what it accepts. The bitrate test compares the engine with itself
 * instead, over the same audio with and without extra bytes around it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "OggEngineInput.h"
#include "support/EncodedMedia.h"
#include "support/MediaSuite.h"
#include "support/MutagenVorbis.h"
#include "support/TempDir.h"

// The Ogg engine's tags and pictures against what mutagen, a tagger independent of the library,
// reads from the same files.

namespace audiodec::test {
namespace {

// The seed fixes the sequence, so a failing run can be repeated with the same bytes.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// A FLAC picture block as the format lays it out, big-endian, with lengths that may lie.
std::string Block(uint32_t type, const std::string& mime, uint32_t mimeLength,
                  const std::string& description, const std::string& data, uint32_t dataLength) {
    // The two lengths passed in are written as given, whatever the strings really hold; the
    // description's length is taken from the string and so is true.
    std::string block;
    const auto word = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            block += static_cast<char>(v >> shift & 0xFF);
        }
    };
    word(type);
    word(mimeLength);
    block += mime;
    word(static_cast<uint32_t>(description.size()));
    block += description;
    // Width, height, colour depth and colour count, all left at zero.
    for (int field = 0; field < 4; ++field) {
        word(0);
    }
    word(dataLength);
    return block + data;
}

std::string Base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes make a 24-bit group of four digits; a short group of n bytes gives n + 1 digits
    // and is padded with '='. The single byte "M" (0x4D) becomes the group 0x4D0000, whose digits
    // are 19 and 16, giving "TQ==".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = 0;
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        for (size_t j = 0; j < 3; ++j) {
            group = group << 8 | (j < n ? static_cast<uint8_t>(bytes[i + j]) : 0u);
        }
        for (size_t j = 0; j < 4; ++j) {
            out += j <= n ? digits[group >> (18 - 6 * j) & 63] : '=';
        }
    }
    return out;
}

class OggEngineTagsTest : public MediaSuite<OggEngineTagsTest, Encoder::Oggenc> {
  public:
    static void Make(TempDir& dir, std::map<std::string, std::string>& files) {
        files["plain"] = MakeOgg(dir, "plain", 44100, 2, 44100 * 2, 2, 71);
    }

  protected:
    void SetUp() override {
        MediaSuite::SetUp();
        // The base class may have skipped the test already, and then mutagen is not asked for.
        if (!IsSkipped() && !mutagen_.Available()) {
            GTEST_SKIP() << "mutagen (python3-mutagen) is not installed";
        }
    }

    // A copy of the plain file with these comments and pictures, written by mutagen.
    std::string Tagged(const std::string& name, const VorbisTags& tags) {
        // Works on a copy because the plain file is shared by the suite's tests; a name used twice
        // in one directory would overwrite the earlier copy.
        const std::string path = dir_->File(name + ".ogg");
        WriteFileBytes(path, ReadFileBytes(files_["plain"]));
        mutagen_.Write(path, tags);
        return path;
    }

    // What the engine must give: every comment mutagen reads but the pictures, the name upper-
    // cased, and the pictures mutagen parses.
    static void ExpectAsMutagenReads(const Engine& engine, const VorbisTags& read) {
        // Compared as lists, so order and repeated names count: two artists must come out as two
        // entries in the order they were written.
        std::vector<VorbisComment> expected;
        for (const VorbisComment& c : read.comments) {
            if (Upper(c.name) != "METADATA_BLOCK_PICTURE") {
                expected.push_back({Upper(c.name), c.value});
            }
        }
        std::vector<VorbisComment> tags;
        for (size_t i = 0; i < engine.Tags().Count(); ++i) {
            tags.push_back({engine.Tags().At(i).name, engine.Tags().At(i).value});
        }
        EXPECT_EQ(tags, expected);
        std::vector<VorbisPicture> pictures;
        for (const Picture& p : engine.Pictures()) {
            pictures.push_back({p.type, p.mime, p.description, p.data});
        }
        EXPECT_EQ(pictures, read.pictures);
    }

    MutagenVorbis mutagen_;
};

TEST_F(OggEngineTagsTest, TagsAndPicturesAreWhatMutagenReads) {
    VorbisTags tags;
    // Covers names repeated in different case, a name with a space, an empty value, UTF-8 text,
    // and a value with a line break and a second '=', which must not be taken for the separator.
    tags.comments = {
        {"TITLE", "A Title"},
        {"artist", "First Artist"},
        {"ARTIST", "Second Artist"},
        {"Album Artist", "Both"},
        {"comment", ""},
        {"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"},
        {"tracknumber", "3"},
        {"Title",
         "\xC3\x9Cn\xC3\xAF c\xC3\xB8"
         "d\xC3\xA9 \xE2\x9C\x93 \xE9\x9F\xB3\xE6\xA5\xBD"},
        {"lyrics", "line one\nline two=still the value"},
    };
    // In base64 the second picture exceeds 93,000 characters, more than the 65,025 bytes an Ogg
    // page can carry, so the comment header has to span pages.
    tags.pictures = {
        {3, "image/png", "Front \xE2\x9C\x93", RandomBytes(2000, 1)},
        {4, "image/jpeg", "", RandomBytes(70000, 2)},
    };
    const std::string path = Tagged("tagged", tags);
    const VorbisTags read = mutagen_.Read(path);
    // Mutagen lists pictures among the comments too, so 9 comments and 2 pictures read as 11; the
    // engine's own count below must be 9.
    ASSERT_EQ(read.comments.size(), tags.comments.size() + tags.pictures.size());
    ASSERT_EQ(read.pictures, tags.pictures);
    for (const StreamInput input : kStreamInputs) {
        SCOPED_TRACE(Name(input));
        OpenedOgg engine(path, input);
        ASSERT_NE(engine.get(), nullptr) << engine.failure().message;
        ExpectAsMutagenReads(*engine.get(), read);
        // Known once open, and still the same after the stream was read.
        ReadEverything(*engine.get(), 3);
        EXPECT_EQ(engine->Tags().Count(), tags.comments.size());
    }
}

TEST_F(OggEngineTagsTest, PicturesThatDoNotParseAreLeftOutAndTheOthersStay) {
    const std::string png = "\x89PNG\r\n\x1a\n-and-so-on";
    VorbisTags tags;
    // After the text that is no base64 come a block claiming 100 data bytes where 18 follow, one
    // whose MIME length of 4000 runs past its end, and one cut at byte 30, within the four fields
    // after the description. The lower-case entry is well formed and must survive its broken
    // neighbours.
    tags.comments = {
        {"TITLE", "before"},
        {"METADATA_BLOCK_PICTURE", "this is no base64!"},
        {"METADATA_BLOCK_PICTURE", Base64(Block(3, "image/png", 9, "a", png, 100))},
        {"METADATA_BLOCK_PICTURE", Base64(Block(3, "image/png", 4000, "a", png, 12))},
        {"METADATA_BLOCK_PICTURE", Base64(Block(3, "image/png", 9, "a", png, 12).substr(0, 30))},
        {"metadata_block_picture",
         Base64(Block(6, "image/png", 9, "media", png, static_cast<uint32_t>(png.size())))},
        {"TITLE", "after"},
    };
    const std::string path = Tagged("broken", tags);
    const VorbisTags read = mutagen_.Read(path);
    ASSERT_EQ(read.pictures.size(), 1u) << "mutagen parses only the well-formed block";
    OpenedOgg engine(path, StreamInput::Memory);
    ASSERT_NE(engine.get(), nullptr);
    // The broken blocks may not turn up as ordinary tags either: just the two titles are expected,
    // in order.
    ExpectAsMutagenReads(*engine.get(), read);
}

TEST_F(OggEngineTagsTest, TheBitrateCountsTheAudioAlone) {
    VorbisTags big;
    big.comments = {{"TITLE", "with a large picture"}};
    // Counted as audio, 300,000 bytes over two seconds would add at least 1,200 kbps, and the
    // 100,000 trailing bytes below would add 400, so either mistake shows plainly.
    big.pictures = {{3, "image/png", "", RandomBytes(300000, 3)}};
    const std::string plain = files_["plain"];
    const std::string pictured = Tagged("pictured", big);
    // Bytes after the last page, a tag some programs append.
    const std::string trailed = dir_->File("trailed.ogg");
    std::vector<uint8_t> bytes = ReadFileBytes(plain);
    const std::vector<uint8_t> tail = RandomBytes(100000, 4);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    WriteFileBytes(trailed, bytes);
    for (const StreamInput input : kStreamInputs) {
        SCOPED_TRACE(Name(input));
        OpenedOgg reference(plain, input);
        ASSERT_NE(reference.get(), nullptr);
        // Taken anew for each kind of input, so the files are compared under the same way of
        // reading.
        const int kbps = reference->Facts().bitrateKbps;
        // The bounds keep the comparison from passing on a rate that is merely missing everywhere,
        // such as 0 or -1.
        EXPECT_GT(kbps, 30);
        EXPECT_LT(kbps, 300);
        for (const std::string& path : {pictured, trailed}) {
            OpenedOgg engine(path, input);
            ASSERT_NE(engine.get(), nullptr);
            EXPECT_EQ(engine->Facts().bitrateKbps, kbps) << path;
        }
    }
}

}  // namespace
}  // namespace audiodec::test
