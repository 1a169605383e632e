/*
 * Tests how tag fields are read and written through the exported functions and the getters of
 * CAPETagStore. The tests build audio bytes plus a tag in memory, open a store on them and compare
 * results, sizes and buffers; HostGet and the getter tables fill the buffer with '#' first, so a
 * stray write shows up. The exported read answers 1 or 0, while the getters answer 0 or -1 and use
 * one argument for both capacity and size. The rest covers which text may be stored and how older
 * encodings come back as UTF-8.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"
#include "io/MemoryIO.h"
#include "support/ApeTagFixture.h"

namespace {

using audiodec::MemoryIO;
using namespace audiodec::test;

const std::vector<uint8_t> kAudio(300, 0x55);

struct Opened {
    // Declared before store, which works on it through a raw pointer: members are destroyed in
    // reverse order, so the store goes first.
    std::unique_ptr<MemoryIO> io;
    std::unique_ptr<CAPETagStore> store;
};

Opened Open(const std::vector<uint8_t>& bytes) {
    Opened o;
    o.io = std::make_unique<MemoryIO>(bytes);
    o.store = std::make_unique<CAPETagStore>(o.io.get(), true);
    return o;
}

// Version 1000 makes the bytes of text fields count as code page text, version 2000 as UTF-8.
Opened OpenApe(const std::vector<TagFieldDef>& fields, int32_t version = 2000) {
    ApeTagOptions options;
    options.version = version;
    return Open(Concat({kAudio, ApeTag(fields, options)}));
}

// What the host sees through the export: the result and the whole buffer afterwards.
struct HostRead {
    int result;
    std::string buffer;
};

// capacity is only what the host claims and bufferBytes is what exists, so a test can let the two
// differ.
HostRead HostGet(CAPETagStore* tag, const char16_t* name, int capacity, size_t bufferBytes = 8) {
    std::string buffer(bufferBytes, '#');
    const int result = ApeDecoderGetTagField(nullptr, tag, name, buffer.data(), capacity);
    return {result, buffer};
}

TEST(TagFieldExport, CapacityRules) {
    Opened o = OpenApe({TextField("Artist", "Abba"), TextField("Accent", "\xC3\xA9")});
    struct Case {
        const char16_t* name;
        int capacity;
        int result;
        std::string buffer;
    };
    // Names match without regard to case. With the terminator, Abba needs 5 bytes and the accented
    // letter 3. When space is short, ASCII text leaves the buffer alone, but the accented text has
    // the claimed bytes zeroed, two of them at capacity 2. The expected strings carry a length
    // because they contain zero bytes.
    const Case cases[] = {
        {u"artist", 5, 1, std::string("Abba\0###", 8)},
        {u"ARTIST", 8, 1, std::string("Abba\0###", 8)},
        {u"Artist", 4, 0, "########"},                    // text fits, terminator does not
        {u"Accent", 2, 0, std::string("\0\0######", 8)},  // UTF-8 does not fit: zeroed
        {u"Accent", 3, 1, std::string("\xC3\xA9\0#####", 8)},
        {u"Missing", 8, 0, "########"},
        {u"Artist", 0, 0, "########"},
        {u"Artist", -5, 0, "########"},
        {nullptr, 8, 0, "########"},
    };
    for (const Case& c : cases) {
        const HostRead r = HostGet(o.store.get(), c.name, c.capacity);
        EXPECT_EQ(r.result, c.result) << c.capacity;
        EXPECT_EQ(r.buffer, c.buffer) << c.capacity;
    }
}

TEST(TagFieldExport, InflatedCapacityNeedsNoHugeBuffer) {
    Opened o = OpenApe({TextField("Artist", "Abba")});
    // Only 5 of the 8 real bytes may change although INT_MAX is claimed; clearing the claimed
    // space would run far past the buffer.
    const HostRead r = HostGet(o.store.get(), u"Artist", INT_MAX);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.buffer, std::string("Abba\0###", 8));
}

TEST(TagFieldExport, SetField) {
    Opened o =
        OpenApe({TextField("Artist", "A"), TextField("Locked", "L", audiodec::ITEM_READ_ONLY),
                 TextField("Year", "1")});
    CAPETagStore* tag = o.store.get();
    // An empty value removes a field, so it fails when there is none to remove.
    EXPECT_EQ(ApeDecoderTagSetField(tag, u"Missing", ""), -1);
    EXPECT_EQ(ApeDecoderTagSetField(tag, u"Missing", nullptr), -1);
    EXPECT_EQ(ApeDecoderTagSetField(nullptr, u"Artist", "x"), -1);
    EXPECT_EQ(ApeDecoderTagSetField(tag, nullptr, "x"), -1);

    EXPECT_EQ(ApeDecoderTagSetField(tag, u"locked", "new"), -1);
    EXPECT_EQ(HostGet(tag, u"Locked", 8).buffer, std::string("L\0######", 8));

    EXPECT_EQ(ApeDecoderTagSetField(tag, u"ARTIST", "\xC3\xA9t\xC3\xA9"), 0);  // replaced in place
    EXPECT_EQ(ApeDecoderTagSetField(tag, u"Genre", "Pop"), 0);                 // appended
    ASSERT_EQ(tag->FieldCount(), 4);
    const char16_t* order[] = {u"ARTIST", u"Locked", u"Year", u"Genre"};
    for (int i = 0; i < 4; ++i) {
        // The replaced field keeps its place but takes the new spelling of its name, ARTIST for
        // Artist; Genre goes to the end.
        EXPECT_EQ(tag->FieldAt(i)->Name(), order[i]);
        EXPECT_EQ(tag->FieldAt(i)->Flags(), i == 1 ? audiodec::ITEM_READ_ONLY : 0u);
    }
    EXPECT_EQ(HostGet(tag, u"artist", 8).buffer, std::string("\xC3\xA9t\xC3\xA9\0#", 7) + "#");

    EXPECT_EQ(ApeDecoderTagSetField(tag, u"year", ""), 0);
    EXPECT_EQ(HostGet(tag, u"Year", 8).result, 0);
    EXPECT_EQ(ApeDecoderTagSetField(tag, u"Locked", ""), 0);  // removal ignores read-only
    EXPECT_EQ(tag->FindField(u"Locked"), -1);
}

// Text is stored only as valid UTF-8 (zero bytes between values included): anything else is
// refused as an argument and the field stays as it was. Binary values take any bytes.
TEST(TagFieldExport, InvalidUtf8IsRefused) {
    const std::string invalid[] = {
        "\xFF\xFE",          // no UTF-8 lead byte
        "Ok\x80",            // a lone continuation byte
        "\xC0\x80",          // an overlong zero
        "\xE2\x82",          // cut short
        "\xED\xA0\x80",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        std::string("a\0\xFF", 3),
    };
    for (const std::string& text : invalid) {
        SCOPED_TRACE(testing::PrintToString(text));
        Opened o = OpenApe({TextField("Ok", "kept")});
        CAPETagStore* tag = o.store.get();
        // A plain C string ends at the first zero byte, so the setter would see just the valid "a"
        // of the last sample. That sample goes only through the calls that take a length.
        if (text.find('\0') == std::string::npos) {
            EXPECT_EQ(ApeDecoderTagSetField(tag, u"Ok", text.c_str()), -1);
            EXPECT_EQ(ApeDecoderTagGetError(tag), AUDIODEC_E_ARGUMENT);
            EXPECT_EQ(ApeDecoderTagSetField(tag, u"New", text.c_str()), -1);
        }
        EXPECT_EQ(ApeDecoderTagSetFieldText(tag, u"Ok", text.data(), static_cast<int>(text.size())),
                  AUDIODEC_E_ARGUMENT);
        EXPECT_EQ(HostGet(tag, u"Ok", 8).buffer, std::string("kept\0###", 8));
        EXPECT_EQ(tag->FindField(u"New"), -1);
        // Comes last because it succeeds and replaces the kept value that the check above relies
        // on.
        EXPECT_EQ(
            ApeDecoderTagSetFieldBytes(tag, u"Ok", text.data(), static_cast<int>(text.size())), 0);
    }
    Opened o = OpenApe({});
    const std::string valid = std::string("\xF0\x9F\x8E\xB5 a\0b \xC3\xA9", 11);
    EXPECT_EQ(ApeDecoderTagSetFieldText(o.store.get(), u"Ok", valid.data(),
                                        static_cast<int>(valid.size())),
              0);
}

TEST(TagFieldExport, NullTagTouchesNothing) {
    EXPECT_EQ(HostGet(nullptr, u"Artist", 8).result, 0);
    EXPECT_EQ(HostGet(nullptr, u"Artist", 8).buffer, "########");
    EXPECT_EQ(ApeDecoderTagRemove(nullptr), -1);
    EXPECT_EQ(ApeDecoderTagSave(nullptr), -1);
}

TEST(FieldGetters, Bytes) {
    Opened o = OpenApe({TextField("Artist", "Abba")});
    struct Case {
        const char16_t* name;
        int32_t capacity;
        int result;
        int32_t size;
        std::string buffer;
    };
    const Case cases[] = {
        {u"Artist", 4, 0, 4, "Abba####"},  // no terminator added
        {u"Artist", 3, -1, 4, std::string("\0\0\0#####", 8)},
        {u"Missing", 6, -1, 0, std::string(6, '\0') + "##"},
        {u"Artist", 0, -1, 0, "########"},
    };
    for (const Case& c : cases) {
        std::string buffer(8, '#');
        // Goes in as the capacity and comes back as the size of the value. With room for 3 of 4
        // bytes the call fails, zeroes those 3 and reports 4, so a caller can retry; capacity 0
        // reports 0 and cannot be used to ask for the size.
        int32_t size = c.capacity;
        EXPECT_EQ(o.store->GetFieldBytes(c.name, buffer.data(), &size), c.result) << c.capacity;
        EXPECT_EQ(size, c.size) << c.capacity;
        EXPECT_EQ(buffer, c.buffer) << c.capacity;
    }
}

TEST(FieldGetters, Wide) {
    // The first literal is split because a hex escape takes in all hex digits that follow, and the
    // letter a is one.
    Opened o = OpenApe({TextField("Euro",
                                  "\xE2\x82\xAC"
                                  "a"),
                        {"Raw", {0x41, 0, 0x42, 0}, 0x2},
                        {"Odd", {0x41, 0x42, 0x43}, 0x4}});
    struct Case {
        const char16_t* name;
        int32_t capacity;
        int result;
        int32_t size;
        std::u16string buffer;  // 10 units
    };
    const std::u16string untouched(10, u'#');
    // Sizes are UTF-16 units. The Euro text needs two and a terminator, so 3, and a short buffer
    // stays untouched, while a short one for binary is zeroed. Binary bytes pair up low byte
    // first: 41 42 43 give 0x4241 and then 0x0043. The size reported for them is bytes / 2 + 1, so
    // 4 bytes give 3 and 3 bytes give 2.
    const Case cases[] = {
        {u"Euro", 3, 0, 3, std::u16string(u"\u20aca\0#######", 10)},
        {u"Euro", 2, -1, 3, untouched},
        {u"Missing", 4, -1, 0, std::u16string(4, 0) + std::u16string(6, u'#')},
        {u"Euro", 0, -1, 0, untouched},
        // Binary fields of a version-2000 tag come raw, zero-padded.
        {u"Raw", 10, 0, 3, std::u16string(u"AB\0\0\0\0\0\0\0\0", 10)},
        {u"Raw", 2, -1, 3, std::u16string(2, 0) + std::u16string(8, u'#')},
        {u"Odd", 3, 0, 2, std::u16string(u"\u4241C\0#######", 10)},
    };
    for (const Case& c : cases) {
        std::u16string buffer = untouched;
        int32_t size = c.capacity;
        EXPECT_EQ(o.store->GetFieldWide(c.name, buffer.data(), &size), c.result) << c.capacity;
        EXPECT_EQ(size, c.size) << c.capacity;
        EXPECT_EQ(buffer, c.buffer) << c.capacity;
    }
}

// Text comes back as UTF-8 whatever encoding its bytes were stored in.
TEST(FieldGetters, TextEncodings) {
    struct Case {
        const char* what;
        Opened store;
        const char16_t* name;
        std::string expected;
    };
    Id3v1Fields id3{"Caf\xE9", "Plain", "", "", "", 1, 0};
    // Filled by push_back because Opened holds unique_ptr members, which cannot be moved out of an
    // initializer list.
    std::vector<Case> cases;
    cases.push_back(
        {"v1000 code page", OpenApe({TextField("T", "Caf\xE9")}, 1000), u"T", "Caf\xC3\xA9"});
    cases.push_back({"v1000 ASCII", OpenApe({TextField("T", "Plain")}, 1000), u"T", "Plain"});
    cases.push_back({"v2000 UTF-8", OpenApe({TextField("T", "Caf\xC3\xA9")}), u"T", "Caf\xC3\xA9"});
    cases.push_back(
        {"ID3v1 code page", Open(Concat({kAudio, Id3v1Tag(id3)})), u"Title", "Caf\xC3\xA9"});
    cases.push_back({"ID3v1 ASCII", Open(Concat({kAudio, Id3v1Tag(id3)})), u"Artist", "Plain"});
    cases.push_back(
        {"v1000 binary", OpenApe({{"B", AsBytes("Caf\xE9"), 0x2}}, 1000), u"B", "Caf\xC3\xA9"});
    for (Case& c : cases) {
        char buffer[32];
        // Set again for each case, since the call overwrites it with the text length. That length
        // leaves out the terminator, unlike the wide getter's.
        int32_t size = sizeof buffer;
        ASSERT_EQ(c.store.store->GetFieldText(c.name, buffer, &size), 0) << c.what;
        EXPECT_EQ(std::string(buffer), c.expected) << c.what;
        EXPECT_EQ(size, static_cast<int32_t>(c.expected.size())) << c.what;
    }
    // In a version-1000 store, what the host sets is UTF-8 beside the code page of the file.
    Opened mixed = OpenApe({TextField("Old", "\xE9")}, 1000);
    // Read through the code page like Old, the two bytes of New would each become a character of
    // their own, so the store has to tell the two fields apart.
    ASSERT_EQ(ApeDecoderTagSetField(mixed.store.get(), u"New", "\xC3\xA9"), 0);
    EXPECT_EQ(HostGet(mixed.store.get(), u"Old", 8).buffer, std::string("\xC3\xA9\0#####", 8));
    EXPECT_EQ(HostGet(mixed.store.get(), u"New", 8).buffer, std::string("\xC3\xA9\0#####", 8));
}

}  // namespace
