// Binary fields, value sizes, the code page and the error causes, as a host uses them; and the
// binary fields checked against an independent tagger (mutagen), both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audiodec.h"
#include "support/ApeFileHandle.h"
#include "support/ApeFixtures.h"
#include "support/ApeTagFixture.h"
#include "support/Mutagen.h"
#include "support/TagFieldBytes.h"
#include "support/TempDir.h"

namespace {

using namespace audiodec::test;

// The tests append hand-built tag bytes to one untagged base file in a temporary folder, open the
// result through ApeFileHandle and work on its tag store. Edits change the store at once and reach
// the file with ApeDecoderTagSave, so saved values are checked through a second handle or by
// mutagen. Failing calls on the store return the error code itself, and the store also keeps the
// latest one for ApeDecoderTagGetError.
std::vector<uint8_t> Untagged() {
    return BuildCurrent(CurrentLayout{});
}

// One store is carried through the whole test, so the order of the steps matters: the final field
// count depends on the sets, refusals and removal before it.
TEST(ApeTagBinary, SetGetSizeAndKind) {
    TempDir dir;
    const std::string path = dir.File("song.ape");
    ApeTagOptions v1;
    // The title is four bytes in the file, and its 0xE9 becomes C3 A9 in UTF-8, hence the size of
    // 5 below. Raw holds the same 0xE9, so a conversion wrongly applied to binary values would
    // show, and a zero byte, so a cut at the zero would too.
    v1.version = 1000;
    WriteFileBytes(
        path,
        Concat({Untagged(),
                ApeTag({TextField("Title", "Caf\xE9"), {"Raw", {0xE9, 0x00, 0x41}, 0x2}}, v1)}));
    ApeFileHandle h(path);
    ASSERT_TRUE(h.Ready());
    CAPETagStore* tag = h.Tag();
    // A version-1 tag's text comes as UTF-8, its binary value as it is.
    EXPECT_EQ(ApeDecoderTagGetFieldSize(tag, u"title"), 5);
    EXPECT_EQ(FieldBytes(tag, u"Title"), AsBytes("Caf\xC3\xA9"));
    EXPECT_EQ(ApeDecoderTagIsBinary(tag, u"Title"), 0);
    EXPECT_EQ(FieldBytes(tag, u"Raw"), (std::vector<uint8_t>{0xE9, 0x00, 0x41}));
    // The field was stored as Raw: names are looked up without regard to case.
    EXPECT_EQ(ApeDecoderTagIsBinary(tag, u"RAW"), 1);

    const auto picture = Picture(70000, 3);
    ASSERT_EQ(ApeDecoderTagSetFieldBytes(tag, u"Cover Art (Front)", picture.data(),
                                         static_cast<int>(picture.size())),
              AUDIODEC_OK);
    EXPECT_EQ(FieldBytes(tag, u"cover art (front)"), picture);
    EXPECT_EQ(ApeDecoderTagIsBinary(tag, u"Cover Art (Front)"), 1);
    // The classic text getter keeps its meaning: it still answers for a binary field.
    char text[8];
    EXPECT_EQ(ApeDecoderGetTagField(nullptr, tag, u"Title", text, sizeof text), 1);

    struct Case {
        const char* what;
        int result;
        int error;
    };
    // Four bytes are far too few for the 70000-byte picture. The "too large" case also passes this
    // buffer, with a size of 2^24 + 1, so the size has to be refused before any byte is read from
    // it.
    uint8_t small[4];
    // A braced list is evaluated in the order written, so all these calls have run before the loop
    // starts. The last row sets the error checked after the loop; a new failing row belongs above
    // it.
    const Case cases[] = {
        {"capacity too small",
         ApeDecoderTagGetFieldBytes(tag, u"Cover Art (Front)", small, sizeof small),
         AUDIODEC_E_ARGUMENT},
        {"missing field size", ApeDecoderTagGetFieldSize(tag, u"Nothing"), AUDIODEC_E_FAILED},
        {"missing field bytes", ApeDecoderTagGetFieldBytes(tag, u"Nothing", small, 4),
         AUDIODEC_E_FAILED},
        {"missing field kind", ApeDecoderTagIsBinary(tag, u"Nothing"), AUDIODEC_E_FAILED},
        {"null name", ApeDecoderTagGetFieldSize(tag, nullptr), AUDIODEC_E_ARGUMENT},
        {"negative size", ApeDecoderTagSetFieldBytes(tag, u"Key", small, -1), AUDIODEC_E_ARGUMENT},
        {"null bytes", ApeDecoderTagSetFieldBytes(tag, u"Key", nullptr, 3), AUDIODEC_E_ARGUMENT},
        {"invalid key", ApeDecoderTagSetFieldBytes(tag, u"Tag", small, 4), AUDIODEC_E_ARGUMENT},
        {"invalid text key", ApeDecoderTagSetFieldText(tag, u"ID3", "a", 1), AUDIODEC_E_ARGUMENT},
        {"negative text size", ApeDecoderTagSetFieldText(tag, u"Key", "a", -1),
         AUDIODEC_E_ARGUMENT},
        {"too large", ApeDecoderTagSetFieldBytes(tag, u"Key", small, 16777217),
         AUDIODEC_E_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, c.error);
    }
    EXPECT_EQ(ApeDecoderTagGetError(tag), AUDIODEC_E_TOO_LARGE);  // the latest failure
    // With no store to hold an error, the null pointer itself is answered with the argument error,
    // by the error getter too.
    EXPECT_EQ(ApeDecoderTagGetFieldSize(nullptr, u"Title"), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(ApeDecoderTagGetError(nullptr), AUDIODEC_E_ARGUMENT);
    // Size 0 removes the field.
    EXPECT_EQ(ApeDecoderTagSetFieldBytes(tag, u"Raw", small, 0), AUDIODEC_OK);
    EXPECT_LT(ApeDecoderTagGetFieldSize(tag, u"Raw"), 0);

    ASSERT_EQ(ApeDecoderTagSave(tag), 0);
    ApeFileHandle again(path);
    EXPECT_EQ(FieldBytes(again.Tag(), u"Cover Art (Front)"), picture);
    EXPECT_EQ(FieldBytes(again.Tag(), u"Title"), AsBytes("Caf\xC3\xA9"));
    // Title and the picture remain: Raw was removed, and the refused calls for Key added nothing.
    EXPECT_EQ(ApeDecoderTagGetFieldCount(again.Tag()), 2);
}

// An ID3v1 tag does not say how its text is encoded, so the single byte 0xB6 reads differently
// depending on the code page chosen.
TEST(ApeTagBinary, CodePageIsTheHostsChoice) {
    TempDir dir;
    const std::string path = dir.File("song.ape");
    WriteFileBytes(path, Concat({Untagged(), Id3v1Tag({"\xB6", "", "", "", "", 1, 0})}));
    struct Case {
        const char* codePage;
        std::string title;
    };
    // The first and last rows expect the same text, so only the ISO-8859-5 row proves that the
    // chosen page is used: there 0xB6 is U+0416, which is D0 96 in UTF-8.
    const Case cases[] = {
        {nullptr, "\xC2\xB6"},         // WINDOWS-1252: the pilcrow
        {"ISO-8859-5", "\xD0\x96"},    // Cyrillic Zhe
        {"windows-1251", "\xC2\xB6"},  // the same byte in another page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage != nullptr ? c.codePage : "default");
        // The page is handed over on construction because a decoder refuses to change it after
        // setup, as the end of this test checks.
        ApeFileHandle h(path, ApeFileHandle::PathEncoding::Utf16, c.codePage);
        ASSERT_TRUE(h.Ready());
        char title[8] = {};
        ASSERT_EQ(ApeDecoderGetTagField(nullptr, h.Tag(), u"Title", title, sizeof title), 1);
        EXPECT_EQ(std::string(title), c.title);
        EXPECT_EQ(FieldBytes(h.Tag(), u"Title"), AsBytes(c.title));
    }
    ApeDecoder* decoder = ApeDecoderNew();
    EXPECT_EQ(ApeDecoderSetCodePage(decoder, "NO-SUCH-CODEPAGE"), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(ApeDecoderSetCodePage(decoder, nullptr), AUDIODEC_OK);
    const std::u16string name = ToU16(path);
    ASSERT_TRUE(ApeDecoderSetup(decoder, name.c_str()));
    // The name is a valid one, accepted for a handle above, so the failure comes from the timing
    // alone.
    EXPECT_EQ(ApeDecoderSetCodePage(decoder, "ISO-8859-5"), AUDIODEC_E_FAILED);
    ApeDecoderDelete(decoder);
    EXPECT_EQ(ApeDecoderSetCodePage(nullptr, "ISO-8859-5"), AUDIODEC_E_ARGUMENT);
}

// ---- against mutagen ----

using Items = MutagenItems;

TEST(ApeTagBinary, AnIndependentTaggerReadsWhatWeWriteAndWeReadWhatItWrites) {
    const Mutagen mutagen;
    if (!mutagen.Available()) {
        GTEST_SKIP() << "python3 with mutagen is not installed (Debian: python3-mutagen)";
    }
    TempDir dir;
    const std::string path = dir.File("song.ape");
    const auto untagged = Untagged();
    // The old Artist must be replaced, not joined by a second one, for the comparison with
    // mutagen's reading to hold.
    WriteFileBytes(path, Concat({untagged, ApeTag({TextField("Artist", "Old")})}));
    // Kind 0 is text and 1 is binary. The explicit length 9 (4 + 1 + 4) keeps the zero inside the
    // Genre, where a plain literal would end at "Rock". The Artist literal is split because a
    // following "e" would be taken as another digit of the \x9F escape.
    const Items ours = {
        {"Artist",
         {0, AsBytes("Gr\xC3\xBC\xC3\x9F"
                     "e \xE2\x82\xAC")}},
        {"Genre", {0, AsBytes(std::string("Rock\0Jazz", 9))}},  // two values
        {"Cover Art (Front)", {1, Picture(300000, 1)}},
        {"Title", {0, AsBytes(std::string(2000, 't'))}},
    };
    {
        ApeFileHandle h(path);
        ASSERT_TRUE(h.Ready());
        for (const auto& [key, item] : ours) {
            const std::u16string name = ToU16(key);
            if (item.kind == 1) {
                ASSERT_EQ(ApeDecoderTagSetFieldBytes(h.Tag(), name.c_str(), item.value.data(),
                                                     static_cast<int>(item.value.size())),
                          0);
            } else if (std::find(item.value.begin(), item.value.end(), 0) != item.value.end()) {
                // Several values: only the sized text setter can hold the zero between them.
                ASSERT_EQ(
                    ApeDecoderTagSetFieldText(h.Tag(), name.c_str(),
                                              reinterpret_cast<const char*>(item.value.data()),
                                              static_cast<int>(item.value.size())),
                    0);
            } else {
                // The copy supplies the terminating zero that this setter's C string needs and the
                // byte vector lacks.
                const std::string text(item.value.begin(), item.value.end());
                ASSERT_EQ(ApeDecoderTagSetField(h.Tag(), name.c_str(), text.c_str()), 0);
            }
        }
        ASSERT_EQ(ApeDecoderTagSave(h.Tag()), 0);
    }
    // The whole set is compared, so a lost, altered or additional field fails here.
    EXPECT_EQ(mutagen.Read(path), ours);

    const Items theirs = {
        {"Album", {0, AsBytes("Written by mutagen \xE2\x9C\x93")}},
        {"Cover Art (Back)", {1, Picture(123457, 9)}},
        {"Lyrics", {0, AsBytes(std::string("one\0two", 7))}},
    };
    mutagen.Write(path, theirs);
    const auto written = ReadFileBytes(path);
    // This has to stop the test first: std::equal below is given no end for the written bytes and
    // would run past a shorter file.
    ASSERT_GE(written.size(), untagged.size());
    EXPECT_TRUE(std::equal(untagged.begin(), untagged.end(), written.begin()));
    ApeFileHandle h(path);
    ASSERT_TRUE(h.Ready());
    // No field name of the first round except those in this set may survive, so the count also
    // shows that mutagen's write replaced our fields.
    EXPECT_EQ(ApeDecoderTagGetFieldCount(h.Tag()), static_cast<int>(theirs.size()));
    for (const auto& [key, item] : theirs) {
        SCOPED_TRACE(key);
        const std::u16string name = ToU16(key);
        // The kind uses the same 0 and 1 as the call's result, so a missing field, which gives an
        // error code, cannot match.
        EXPECT_EQ(ApeDecoderTagIsBinary(h.Tag(), name.c_str()), item.kind);
        EXPECT_EQ(FieldBytes(h.Tag(), name.c_str()), item.value);
    }
}

}  // namespace
