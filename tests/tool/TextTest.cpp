// The tool's own text conversions: UTF-8 and UTF-16 for the tag exports' names, the 8-bit code
// page of cue sheets, and cutting UTF-8 where a character starts.
#include <gtest/gtest.h>

#include <string>

#include "Text.h"

namespace {

using audiodec::cli::CutUtf8;
using audiodec::cli::EightBitToUtf8;
using audiodec::cli::ToUtf16;
using audiodec::cli::ToUtf8;

// Each case expects one U+FFFD per piece that can't be continued, not one per sequence. E2 82 at
// the end is a valid start cut off, so it counts as one piece; C0 can never start a character, so
// C0 AF gives two. E0 80 AF gives three, because 80 is out of range straight after E0.
TEST(TextTest, Utf8BecomesUtf16WithEachBadPieceReplacedOnce) {
    const struct {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"ascii", "Title", u"Title"},
        {"two bytes", "T\xC3\xADtulo", u"T\u00EDtulo"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"the highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut short", "a\xE2\x82", u"a\uFFFD"},
        {"cut short inside",
         "a\xF0\x9F\x8E"
         "b",
         u"a\uFFFDb"},
        {"lone continuation", "\x80z", u"\uFFFDz"},
        {"no lead byte past F4", "\xF5\x80", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToUtf16(c.utf8), c.utf16) << c.name;
    }
}

// A high unit followed by a low one becomes a single four-byte character, and a unit without its
// partner becomes EF BF BD. In D800 D83C DFB5 the first unit is replaced and the other two still
// join: 0x10000 + 0x3C * 0x400 + 0x3B5 = U+1F3B5.
TEST(TextTest, Utf16BecomesUtf8WithPairsJoined) {
    const struct {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"ascii", u"Ab", "Ab"},
        {"two and three bytes", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {"a pair", u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
        {"lone high", std::u16string(1, char16_t{0xD800}) + u"A",
         "\xEF\xBF\xBD"
         "A"},
        {"lone low", std::u16string(1, char16_t{0xDC00}), "\xEF\xBF\xBD"},
        {"high high low", std::u16string{char16_t{0xD800}, char16_t{0xD83C}, char16_t{0xDFB5}},
         "\xEF\xBF\xBD\xF0\x9F\x8E\xB5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToUtf8(c.utf16), c.utf8) << c.name;
    }
}

TEST(TextTest, EightBitTextIsWindows1252) {
    using namespace std::string_literals;
    EXPECT_EQ(EightBitToUtf8("Caf\xE9 Cr\xE8me"), "Caf\xC3\xA9 Cr\xC3\xA8me");
    // Bytes 80 to 9F are where Windows-1252 departs from Latin-1: 80 is U+20AC, 99 is U+2122 and
    // 9F is U+0178.
    EXPECT_EQ(EightBitToUtf8("\x80\x99\x9F"), "\xE2\x82\xAC\xE2\x84\xA2\xC5\xB8");
    // Five bytes the code page leaves undefined.
    EXPECT_EQ(EightBitToUtf8("a\x81\x8D\x8F\x90\x9D"
                             "b"),
              "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
              "b");
    // The s suffix keeps the text after the zero in the string; a plain literal would end there
    // and prove nothing.
    EXPECT_EQ(EightBitToUtf8("up to\0 the zero"s), "up to");
    // Longer than one round of the converter's buffer.
    const std::string longText(1000, '\xE9');
    // Each E9 grows to two bytes, so a character lost or doubled between rounds changes the 2000
    // bytes expected.
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        expected += "\xC3\xA9";
    }
    EXPECT_EQ(EightBitToUtf8(longText), expected);
}

// The limit is in bytes and is an upper bound. The text has 2 + 3 + 4 = 9 bytes, so a limit of 4
// falls inside the euro and keeps 2, and 8 falls inside the note and keeps 5.
TEST(TextTest, CutsWhereACharacterStarts) {
    const std::string text = "ab\xE2\x82\xAC\xF0\x9F\x8E\xB5";  // a, b, euro, a note
    const struct {
        size_t bytes;
        std::string kept;
    } cases[] = {
        {0, ""},   {2, "ab"},   {3, "ab"}, {4, "ab"}, {5, "ab\xE2\x82\xAC"}, {8, "ab\xE2\x82\xAC"},
        {9, text}, {100, text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CutUtf8(text, c.bytes), c.kept) << c.bytes;
    }
}

}  // namespace
