// The APE key <-> Vorbis comment table shared by convert, split and encode.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tags/VorbisCommentMap.h"

namespace {

using audiodec::cli::ApeFieldToComments;
using audiodec::cli::CommentNameToApeKey;
using audiodec::cli::CommentsToApeFields;
using audiodec::cli::CoverItemName;
using audiodec::cli::CoverItemType;
using audiodec::cli::VorbisComment;

// Flattens a list into one string, so that a single comparison covers names, values, order and
// repeats. An empty list gives an empty string.
std::string Joined(const std::vector<VorbisComment>& comments) {
    std::string text;
    for (const VorbisComment& comment : comments) {
        text += comment.name + "=" + comment.value + ";";
    }
    return text;
}

// Keys match whatever their case, and a slash in Track or Disc splits number from total. A zero
// byte separates values, and empty values yield no comment. Other keys are put in upper case, with
// = and ~ replaced by an underscore, since a Vorbis field name may hold neither.
TEST(VorbisCommentMapTest, ApeFieldsBecomeComments) {
    using namespace std::string_literals;
    const struct {
        std::string key;
        std::string value;
        std::string comments;
    } cases[] = {
        {"Title", "Song", "TITLE=Song;"},
        {"artist", "Band", "ARTIST=Band;"},
        {"Album", "Record", "ALBUM=Record;"},
        {"Year", "1999", "DATE=1999;"},
        {"Track", "3/12", "TRACKNUMBER=3;TRACKTOTAL=12;"},
        {"Track", "7", "TRACKNUMBER=7;"},
        {"Disc", "1/2", "DISCNUMBER=1;DISCTOTAL=2;"},
        {"Genre", "Jazz", "GENRE=Jazz;"},
        {"Comment", "fine", "COMMENT=fine;"},
        {"Composer", "Someone", "COMPOSER=Someone;"},
        {"Album Artist", "Various", "ALBUMARTIST=Various;"},
        {"ReplayGain_Track_Gain", "-6.5 dB", "REPLAYGAIN_TRACK_GAIN=-6.5 dB;"},
        {"Catalog Number", "X-1", "CATALOG NUMBER=X-1;"},
        {"Odd=Key~", "v", "ODD_KEY_=v;"},
        {"Artist", "One\0Two\0\0Three"s, "ARTIST=One;ARTIST=Two;ARTIST=Three;"},
        {"Title", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Joined(ApeFieldToComments(c.key, c.value)), c.comments);
    }
}

// The way back is not an exact inverse. Number and total names lead to the one key that holds
// both, and the ReplayGain name keeps its upper case.
TEST(VorbisCommentMapTest, CommentNamesMapBack) {
    const std::pair<const char*, const char*> cases[] = {
        {"TITLE", "Title"},
        {"date", "Year"},
        {"ALBUMARTIST", "Album Artist"},
        {"TRACKNUMBER", "Track"},
        {"DISCTOTAL", "Disc"},
        {"REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_ALBUM_PEAK"},
        {"CATALOG NUMBER", "Catalog Number"},
        {"CUESHEET", "Cuesheet"},
    };
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(CommentNameToApeKey(name), key) << name;
    }
}

TEST(VorbisCommentMapTest, CommentsJoinIntoApeFieldsAndRoundTrip) {
    using namespace std::string_literals;
    // The order is mixed on purpose: the total comes before its number, and the two artists are
    // apart.
    const std::vector<VorbisComment> comments = {
        {"TITLE", "Song"}, {"TRACKTOTAL", "12"}, {"ARTIST", "One"},     {"TRACKNUMBER", "3"},
        {"ARTIST", "Two"}, {"DISCNUMBER", "2"},  {"ALBUMARTIST", "VA"}, {"EMPTY", ""},
    };
    const auto fields = CommentsToApeFields(comments);
    // A field stands where the first of its comments stood, so Track is second because of
    // TRACKTOTAL. Repeated names join with a zero byte, a number without a total stays bare, and
    // the empty comment leaves no field.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Title", "Song"}, {"Track", "3/12"},      {"Artist", "One\0Two"s},
        {"Disc", "2"},     {"Album Artist", "VA"},
    };
    EXPECT_EQ(fields, expected);
    // And back: the same comments, whatever their order was.
    std::vector<VorbisComment> back;
    for (const auto& [key, value] : fields) {
        // The returned vector lives until the inner loop ends, so its elements can be moved out.
        for (VorbisComment& comment : ApeFieldToComments(key, value)) {
            back.push_back(std::move(comment));
        }
    }
    // The order is now that of the fields: the number precedes its total and the artists are
    // adjacent. EMPTY does not come back.
    EXPECT_EQ(Joined(back),
              "TITLE=Song;TRACKNUMBER=3;TRACKTOTAL=12;ARTIST=One;ARTIST=Two;DISCNUMBER=2;"
              "ALBUMARTIST=VA;");
    // A number that carries its total already.
    EXPECT_EQ(CommentsToApeFields({{"TRACKNUMBER", "4/9"}, {"TRACKTOTAL", "10"}}),
              (std::vector<std::pair<std::string, std::string>>{{"Track", "4/9"}}));
}

// Cover-art items and FLAC picture types map both ways, and nothing else is taken for one.
TEST(VorbisCommentMapTest, CoverItemsAndPictureTypesRoundTrip) {
    // FLAC defines picture types 0 to 20, and each must have a name of its own for the number to
    // survive the trip.
    for (uint32_t type = 0; type <= 20; ++type) {
        const std::string name = CoverItemName(type);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        ASSERT_EQ(name.rfind("Cover Art (", 0), 0u) << type;
        EXPECT_EQ(CoverItemType(name), static_cast<int>(type));
    }
    EXPECT_EQ(CoverItemName(3), "Cover Art (Front)");
    // Case does not matter, but the whole name has to match: a missing type or a trailing space
    // gives -1.
    EXPECT_EQ(CoverItemType("cover art (back)"), 4);
    // One past the last type has no name, and the empty string says so.
    EXPECT_EQ(CoverItemName(21), "");
    EXPECT_EQ(CoverItemType("Cover Art"), -1);
    EXPECT_EQ(CoverItemType("Cover Art (Front) "), -1);
}

}  // namespace
