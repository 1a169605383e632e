#include <gtest/gtest.h>

#include <string>

#include "io/TextConversion.h"

namespace {

using namespace audiodec;

std::string Bytes(const ByteString& s) {
    return std::string(s.get());
}
std::u16string Units(const WideString& s) {
    return std::u16string(s.get());
}

struct Utf8Case {
    std::u16string wide;
    std::string utf8;
};

TEST(TextConversion, WideToUtf8EncodesEachUnitAndRoundTrips) {
    const Utf8Case cases[] = {
        {u"", ""},
        {u"A", "\x41"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        // A pair is two three-byte sequences, never one of four bytes.
        {std::u16string{0xD83D, 0xDE00}, "\xED\xA0\xBD\xED\xB8\x80"},
        {std::u16string{0xDC00, u'x'}, "\xED\xB0\x80x"},  // lone low surrogate
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Bytes(WideToUtf8(c.wide.c_str())), c.utf8);
        EXPECT_EQ(Units(Utf8ToWide(c.utf8.c_str())), c.wide);
    }
}

TEST(TextConversion, Utf8ToWideIsLax) {
    const Utf8Case cases[] = {
        // A four-byte lead reads as three bytes; the leftover continuation byte leads a pair.
        {std::u16string{0x07D8, 0x0001, 0x0042}, "\xF0\x9F\x98\x80\x41\x42"},
        {std::u16string{0x0001}, "\xC0\x81"},   // overlong form accepted
        {std::u16string{0x0001}, "\x80\x41"},   // stray continuation byte in lead position
        {std::u16string{0x0E9}, "\xC3\x29"},    // second byte without the 10 prefix
        {std::u16string{0x0041}, "A\xC3"},      // a pair cut short by the terminator
        {std::u16string{0x0041}, "A\xE2\x82"},  // a triple cut short after two bytes
        {std::u16string{0x0041}, "A\xE2"},      // a triple cut short after one byte
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        EXPECT_EQ(Units(Utf8ToWide(c.utf8.c_str())), c.wide);
    }
}

TEST(TextConversion, Utf8ToWideNeverReadsPastTheTerminator) {
    // The zero sits inside a sequence; what follows it is not part of the string. ASan would
    // report a read past the exact-size allocation.
    for (const std::string& s :
         {std::string("\xE2\x00", 2), std::string("\xE2\x82\x00", 3), std::string("\xC3\x00", 2)}) {
        auto exact = std::make_unique<char[]>(s.size());
        std::copy(s.begin(), s.end(), exact.get());
        EXPECT_EQ(Units(Utf8ToWide(exact.get())), u"");
    }
}

TEST(TextConversion, NullInputsGiveNewEmptyStrings) {
    EXPECT_EQ(Bytes(WideToAnsi(nullptr)), "");
    EXPECT_EQ(Units(AnsiToWide(nullptr)), u"");
    EXPECT_EQ(Bytes(AnsiToUtf8(nullptr)), "");
    EXPECT_EQ(Units(Utf8ToWide(nullptr)), u"");
    EXPECT_EQ(Bytes(WideToUtf8(nullptr)), "");
}

struct AnsiCase {
    const char* codePage;  // null: the default
    std::u16string wide;
    std::string ansi;     // WideToAnsi of wide
    std::u16string back;  // AnsiToWide of ansi
};

TEST(TextConversion, CodePageConversions) {
    const AnsiCase cases[] = {
        {nullptr, u"plain", "plain", u"plain"},
        {nullptr, u"caf\u00E9 \u20AC", "caf\xE9 \x80", u"caf\u00E9 \u20AC"},
        // Characters the code page lacks, lone surrogates and pairs alike, become '?'.
        {nullptr, u"a\u0416b", "a?b", u"a?b"},
        {nullptr, std::u16string{u'x', 0xD83D, 0xDE00, u'y'}, "x?y", u"x?y"},
        {nullptr, std::u16string{u'x', 0xD800, u'y'}, "x?y", u"x?y"},
        {"ISO-8859-5", u"\u0416", "\xB6", u"\u0416"},
        {"ISO-8859-1", u"\u20AC\u00FF", "?\xFF", u"?\u00FF"},
        // UTF-8 as the code page takes three bytes a unit: nothing may be cut off.
        {"UTF-8", u"\u20AC\u20AC\u20AC", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
         u"\u20AC\u20AC\u20AC"},
        {"UTF-8", std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80",
         std::u16string{0xD83D, 0xDE00}},
        // A double-byte code page.
        {"SHIFT_JIS", u"\u65E5\u672C", "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
        // A name iconv does not know falls back to the default.
        {"NO-SUCH-CODEPAGE", u"\u00E9", "\xE9", u"\u00E9"},
    };
    for (const AnsiCase& c : cases) {
        SCOPED_TRACE(c.codePage != nullptr ? c.codePage : "default");
        SCOPED_TRACE(testing::PrintToString(c.ansi));
        const char* page = c.codePage != nullptr ? c.codePage : DEFAULT_CODE_PAGE;
        EXPECT_EQ(Bytes(WideToAnsi(c.wide.c_str(), page)), c.ansi);
        EXPECT_EQ(Units(AnsiToWide(c.ansi.c_str(), page)), c.back);
    }
    // The library reads no environment: the variable the tools pass on changes nothing here.
    setenv("AUDIODEC_CODEPAGE", "ISO-8859-5", 1);
    EXPECT_EQ(Bytes(WideToAnsi(u"\u00E9")), "\xE9");
    EXPECT_EQ(Units(AnsiToWide("\xB6")), u"\u00B6");
    unsetenv("AUDIODEC_CODEPAGE");
}

TEST(TextConversion, CodePageNames) {
    EXPECT_TRUE(IsKnownCodePage("ISO-8859-5"));
    EXPECT_TRUE(IsKnownCodePage("windows-1252"));
    EXPECT_FALSE(IsKnownCodePage("NO-SUCH-CODEPAGE"));
    EXPECT_FALSE(IsKnownCodePage(""));
    EXPECT_FALSE(IsKnownCodePage(nullptr));

    CodePageName name;
    EXPECT_STREQ(name.Get(), DEFAULT_CODE_PAGE);
    EXPECT_TRUE(name.Set("SHIFT_JIS"));
    EXPECT_STREQ(name.Get(), "SHIFT_JIS");
    EXPECT_FALSE(name.Set(std::string(CodePageName::kCapacity, 'x').c_str()));
    EXPECT_STREQ(name.Get(), "SHIFT_JIS");
    EXPECT_TRUE(name.Set(nullptr));
    EXPECT_STREQ(name.Get(), DEFAULT_CODE_PAGE);
}

TEST(TextConversion, UndefinedCodePageBytesAreReplaced) {
    // 0x81 is not defined in the default code page; a cut UTF-8 sequence ends the text.
    EXPECT_EQ(Units(AnsiToWide("a\x81z")), u"a\uFFFDz");
    EXPECT_EQ(Units(AnsiToWide("ok\xE2\x82", "UTF-8")), u"ok\uFFFD");
}

TEST(TextConversion, AnsiToUtf8GoesThroughTheCodePage) {
    EXPECT_EQ(Bytes(AnsiToUtf8("Track 01 - Title")), "Track 01 - Title");
    EXPECT_EQ(Bytes(AnsiToUtf8("caf\xE9 \x80")), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(Bytes(AnsiToUtf8("\xB6", "ISO-8859-5")), "\xD0\x96");
}

// The strict pair: what file names, the tools and the tests convert with.
TEST(TextConversion, StrictUtf16ToUtf8JoinsPairs) {
    struct Case {
        std::u16string wide;
        std::string replaced;  // with InvalidText::Replace
        bool valid;
    };
    const Case cases[] = {
        {u"", "", true},
        {u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC", true},
        {std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", true},
        {std::u16string{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", true},
        {std::u16string{u'a', 0xD800, u'b'},
         "a\xEF\xBF\xBD"
         "b",
         false},
        {std::u16string{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {std::u16string{u'x', 0xD83D}, "x\xEF\xBF\xBD", false},  // a pair cut off at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.replaced));
        std::string out;
        EXPECT_TRUE(Utf16ToUtf8(c.wide, &out, InvalidText::Replace));
        EXPECT_EQ(out, c.replaced);
        EXPECT_EQ(Utf16ToUtf8(c.wide, &out, InvalidText::Refuse), c.valid);
        if (c.valid) {
            std::u16string back;
            EXPECT_TRUE(Utf8ToUtf16(out, &back, InvalidText::Refuse));
            EXPECT_EQ(back, c.wide);
        }
    }
}

TEST(TextConversion, StrictUtf8ToUtf16ReplacesEachBadPiece) {
    struct Case {
        std::string utf8;
        std::u16string replaced;
    };
    const std::u16string r(1, 0xFFFD);
    const Case cases[] = {
        {"\xC0\x81", r + r},                  // overlong two-byte form
        {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},          // an encoded surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"\xF5", r},                          // never a lead byte
        {"\x80"
         "A",
         r + u"A"},  // stray continuation byte
        {"\xE2\x82"
         "A",
         r + u"A"},              // a triple cut short: one replacement
        {"\xF0\x9F\x98", r},     // a quadruple cut off at the end
        {"\xC3\x29", r + u")"},  // second byte without the 10 prefix
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // a zero byte is text here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        std::u16string out;
        EXPECT_TRUE(Utf8ToUtf16(c.utf8, &out, InvalidText::Replace));
        EXPECT_EQ(out, c.replaced);
        const bool valid = c.replaced.find(0xFFFD) == std::u16string::npos;
        EXPECT_EQ(Utf8ToUtf16(c.utf8, &out, InvalidText::Refuse), valid);
    }
}

}  // namespace
