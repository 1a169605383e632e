/*
 * Checks how picture blocks and Vorbis comments are parsed. Word and Block lay out the bytes of a
 * FLAC picture block, and Base64 turns them into the text a comment carries. The first test hands
 * such texts straight to ParsePictureComment; the second puts one among ordinary comments and runs
 * ReadVorbisComments over a vorbis_comment built by hand, then compares the tags and pictures that
 * come out.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ogg/PictureBlock.h"
#include "ogg/VorbisComments.h"

// A comment header's fields and pictures from bytes made here, where mutagen cannot make them
// (bytes that are no UTF-8, comments without a name, picture blocks whose lengths lie).

namespace audiodec {
namespace {

// Appends the value as four bytes, highest first, as FLAC stores its numbers: 640 becomes 00 00 02
// 80.
void Word(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>(value >> shift & 0xFF);
    }
}

// A FLAC picture block: type, MIME type, description, four picture sizes, data. The length
// fields are given, so that they can lie.
std::string Block(uint32_t type, uint32_t mimeLength, const std::string& mime,
                  uint32_t descriptionLength, const std::string& description, uint32_t dataLength,
                  const std::string& data) {
    std::string block;
    Word(block, type);
    Word(block, mimeLength);
    block += mime;
    Word(block, descriptionLength);
    block += description;
    // The four picture sizes share one value, since no test here looks at them.
    for (int field = 0; field < 4; ++field) {
        Word(block, 640);
    }
    Word(block, dataLength);
    return block + data;
}

std::string Base64(const std::string& bytes, bool padded = true) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t j = 0; j < 3; ++j) {
            // A short last group is filled with zero bits, so the shifts below are the same for
            // one, two or three bytes.
            group = group << 8 | (j < n ? static_cast<uint8_t>(bytes[i + j]) : 0u);
        }
        // n bytes need n + 1 digits: a single leftover byte gives two digits, and two '=' when
        // padded.
        for (size_t j = 0; j <= n; ++j) {
            out += digits[group >> (18 - 6 * j) & 63];
        }
        if (padded) {
            out.append(3 - n, '=');
        }
    }
    return out;
}

TEST(PictureBlockTest, EveryLengthIsHeldToTheBlock) {
    const std::string data = "\xFF\xD8\xFF\xE0 a picture";
    const auto size = static_cast<uint32_t>(data.size());
    const std::string good = Block(3, 10, "image/jpeg", 5, "front", size, data);
    // Whole groups of three bytes: its digits fill whole groups of four.
    const std::string grouped = good + std::string((3 - good.size() % 3) % 3, 't');
    // Each refused block differs from a good one in one respect. The cut at 30 bytes falls three
    // bytes into the picture sizes, which start at byte 27, and a replacement at digit 8 keeps the
    // text's length.
    const struct {
        const char* what;
        std::string value;
        bool parses;
        std::string data;  // what a block that parses holds
    } cases[] = {
        {"well formed", Base64(good), true, data},
        {"without padding", Base64(good, false), true, data},
        {"bytes after the data", Base64(good + "tail"), true, data},
        {"no data", Base64(Block(3, 10, "image/jpeg", 5, "front", 0, "")), true, ""},
        {"data one byte short", Base64(Block(3, 10, "image/jpeg", 5, "front", size + 1, data)),
         false, ""},
        {"a MIME type past the end", Base64(Block(3, 1000, "image/jpeg", 5, "front", size, data)),
         false, ""},
        {"a description past the end",
         Base64(Block(3, 10, "image/jpeg", 0xFFFFFFFF, "front", size, data)), false, ""},
        {"cut inside the picture sizes", Base64(good.substr(0, 30)), false, ""},
        {"a type beyond any", Base64(Block(0x80000000, 10, "image/jpeg", 5, "front", size, data)),
         false, ""},
        {"a character outside the alphabet", Base64(good).replace(8, 1, "*"), false, ""},
        {"padding inside", Base64(good).replace(8, 1, "="), false, ""},
        {"a digit that holds no whole byte", Base64(grouped) + "A", false, ""},
        {"nothing", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Picture picture;
        // A wrong verdict ends the whole test, so the cases after it do not run.
        ASSERT_EQ(ParsePictureComment(c.value, &picture), c.parses);
        if (c.parses) {
            EXPECT_EQ(picture.type, 3);
            EXPECT_EQ(picture.mime, "image/jpeg");
            EXPECT_EQ(picture.description, "front");
            EXPECT_EQ(std::string(picture.data.begin(), picture.data.end()), c.data);
        }
    }
}

// Ten comments go in; six tags and one picture come out. The two without a name or an equals sign
// and the unreadable picture leave nothing behind. ASCII letters of names become capitals, and
// repeated names stay separate entries in stored order.
TEST(VorbisCommentsTest, OneEntryPerNamedCommentInValidUtf8) {
    const std::string picture =
        Base64(Block(4, 9, "image/png", 4, "back", 3, std::string("\x89PN", 3)));
    std::vector<std::string> stored = {
        "TITLE=plain",
        "no equals sign",
        "=a value without a name",
        "Bad=\xFF\xFE!",
        "cut=\xE2\x9C",
        "k\xC3\xA9y=name bytes kept",
        "empty=",
        "metadata_block_picture=" + picture,
        "METADATA_BLOCK_PICTURE=not a picture",
        "Title=second=with an equals sign",
    };
    // The structure only borrows the strings' buffers, so stored must stay alive and unchanged
    // until the read is done. Nothing here was allocated by libvorbis, so there is nothing for it
    // to clear.
    std::vector<char*> pointers;
    std::vector<int> lengths;
    for (std::string& s : stored) {
        pointers.push_back(s.data());
        lengths.push_back(static_cast<int>(s.size()));
    }
    vorbis_comment comments{};
    comments.user_comments = pointers.data();
    comments.comment_lengths = lengths.data();
    comments.comments = static_cast<int>(stored.size());
    TagSet tags;
    std::vector<Picture> pictures;
    ReadVorbisComments(comments, &tags, &pictures);

    // FF and FE are each replaced by U+FFFD (EF BF BD), while the cut sequence E2 9C gets a single
    // one. Only the first equals sign splits a comment.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"TITLE", "plain"},      {"BAD", "\xEF\xBF\xBD\xEF\xBF\xBD!"},
        {"CUT", "\xEF\xBF\xBD"}, {"K\xC3\xA9Y", "name bytes kept"},
        {"EMPTY", ""},           {"TITLE", "second=with an equals sign"},
    };
    // The count must match before the loop indexes tags by the expected positions.
    ASSERT_EQ(tags.Count(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(tags.At(i).name, expected[i].first) << i;
        EXPECT_EQ(tags.At(i).value, expected[i].second) << i;
    }
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].type, 4);
    EXPECT_EQ(pictures[0].description, "back");
    EXPECT_EQ(pictures[0].data.size(), 3u);
}

}  // namespace
}  // namespace audiodec
