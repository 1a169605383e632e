#include <gtest/gtest.h>

#include <cstdlib>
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

// Sets the code page for one test and puts the old setting back afterwards.
class CodePage {
  public:
    explicit CodePage(const char* name) {
        const char* old = std::getenv("AUDIODEC_CODEPAGE");
        had_ = old != nullptr;
        if (had_) {
            old_ = old;
        }
        if (name != nullptr) {
            setenv("AUDIODEC_CODEPAGE", name, 1);
        } else {
            unsetenv("AUDIODEC_CODEPAGE");
        }
    }
    ~CodePage() {
        if (had_) {
            setenv("AUDIODEC_CODEPAGE", old_.c_str(), 1);
        } else {
            unsetenv("AUDIODEC_CODEPAGE");
        }
    }

  private:
    bool had_ = false;
    std::string old_;
};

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
        CodePage page(c.codePage);
        EXPECT_EQ(Bytes(WideToAnsi(c.wide.c_str())), c.ansi);
        EXPECT_EQ(Units(AnsiToWide(c.ansi.c_str())), c.back);
    }
}

TEST(TextConversion, UndefinedCodePageBytesAreReplaced) {
    CodePage page(nullptr);
    // 0x81 is not defined in the default code page; a cut UTF-8 sequence ends the text.
    EXPECT_EQ(Units(AnsiToWide("a\x81z")), u"a\uFFFDz");
    CodePage utf8("UTF-8");
    EXPECT_EQ(Units(AnsiToWide("ok\xE2\x82")), u"ok\uFFFD");
}

TEST(TextConversion, AnsiToUtf8GoesThroughTheCodePage) {
    CodePage page(nullptr);
    EXPECT_EQ(Bytes(AnsiToUtf8("Track 01 - Title")), "Track 01 - Title");
    EXPECT_EQ(Bytes(AnsiToUtf8("caf\xE9 \x80")), "caf\xC3\xA9 \xE2\x82\xAC");
}

}  // namespace
