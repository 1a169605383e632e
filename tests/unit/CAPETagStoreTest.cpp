/*
 * Builds small files in memory from filler audio and generated ID3v1 or APE tags, lets a tag store
 * read them, and checks the fields, flags and lengths it reports. Most tests pass bytes through
 * Open, which puts a store on top of a memory file, and then compare the whole field table as
 * "name=value" strings, so that a wrong order fails as well as a wrong value. The store keeps
 * working on the file object it was given, which therefore has to outlive it. A store may read its
 * tag on construction or on first use, and tests that set an audio boundary do so before that
 * first read. The last tests edit the table in memory without saving.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ape/tag/CAPETagStore.h"
#include "io/MemoryIO.h"
#include "support/ApeTagFixture.h"

namespace {

using audiodec::MemoryIO;
using audiodec::ValueEncoding;
using namespace audiodec::test;

// Filler that matches no tag identifier, so a file made of this alone gives an empty field table.
// Offsets in the tests below count on its 300 bytes.
const std::vector<uint8_t> kAudio(300, 0x55);

std::string ValueOf(const audiodec::CAPETagItem* item) {
    if (item == nullptr) {
        return "<none>";
    }
    return std::string(reinterpret_cast<const char*>(item->Value()),
                       static_cast<size_t>(item->ValueLength()));
}

// Narrows the name unit by unit, which is right for ASCII names but not for others. Name() is
// called twice, so both calls have to refer to the same container for the two iterators to form a
// range.
std::string NameOf(const audiodec::CAPETagItem* item) {
    return item == nullptr ? "<none>" : std::string(item->Name().begin(), item->Name().end());
}

// "name=value" for every field in table order.
std::vector<std::string> Fields(const CAPETagStore& store) {
    std::vector<std::string> out;
    for (int i = 0; i < store.FieldCount(); ++i) {
        out.push_back(NameOf(store.FieldAt(i)) + "=" + ValueOf(store.FieldAt(i)));
    }
    return out;
}

// The file lives on the heap, so its address stays the same when an Opened is moved and the
// store's pointer to it still holds. At the end of a scope members are destroyed in reverse order,
// the store before its file.
struct Opened {
    std::unique_ptr<MemoryIO> io;
    std::unique_ptr<CAPETagStore> store;
};

// With readNow false the tag is left unread until a call needs it.
Opened Open(const std::vector<uint8_t>& bytes, bool readNow = true) {
    Opened o;
    o.io = std::make_unique<MemoryIO>(bytes);
    o.store = std::make_unique<CAPETagStore>(o.io.get(), readNow);
    return o;
}

// The expected order is the store's own: the tag data puts the title first, the table puts the
// artist first. Without an APE tag the version is reported as -1, and the length is the fixed 128
// bytes of an ID3v1 tag.
TEST(Id3v1Reading, FullTagGivesFieldsInOrder) {
    Id3v1Fields fields{"Title", "Artist", "Album", "1999", "Comment", 7, 17};
    Opened o = Open(Concat({kAudio, Id3v1Tag(fields)}));
    EXPECT_TRUE(o.store->FoundId3Tag());
    EXPECT_FALSE(o.store->FoundApeTag());
    EXPECT_EQ(o.store->ApeTagVersion(), -1);
    EXPECT_EQ(o.store->TagLength(), 128);
    EXPECT_EQ(Fields(*o.store),
              (std::vector<std::string>{"Artist=Artist", "Album=Album", "Title=Title",
                                        "Comment=Comment", "Year=1999", "Track=7", "Genre=Rock"}));
    // The text stays in the code page until it is read out; the number and the genre name
    // are the library's own.
    for (int i = 0; i < o.store->FieldCount(); ++i) {
        EXPECT_EQ(o.store->FieldAt(i)->Flags(), 0u);
        // Indexes 0 to 4 are the texts copied from the tag; 5 and 6 are Track and Genre, which the
        // library writes itself.
        EXPECT_EQ(o.store->FieldAt(i)->Encoding(),
                  i < 5 ? ValueEncoding::CodePage : ValueEncoding::Utf8);
    }
}

// 147 and 148 lie on either side of the end of the name list. A number without a name still yields
// a Genre field, with the value "Undefined".
TEST(Id3v1Reading, GenreNames) {
    const std::pair<uint8_t, std::string> cases[] = {
        {0, "Blues"},      {17, "Rock"},       {79, "Hard Rock"},  {146, "JPop"},
        {147, "SynthPop"}, {148, "Undefined"}, {200, "Undefined"}, {255, "Undefined"}};
    for (const auto& [genre, name] : cases) {
        Id3v1Fields fields;
        fields.genre = genre;
        Opened o = Open(Concat({kAudio, Id3v1Tag(fields)}));
        const int index = o.store->FindField(u"Genre");
        // Stops here on -1, which is no valid index for the next check. The number is converted to
        // int because a uint8_t would be printed as a character.
        ASSERT_GE(index, 0) << int{genre};
        EXPECT_EQ(ValueOf(o.store->FieldAt(index)), name) << int{genre};
    }
}

TEST(Id3v1Reading, PaddingAndEmptyFields) {
    struct Case {
        std::string rawTitle, expected;
    };
    // The first two cases fix the order of the steps: spaces and zeros are stripped from the end
    // first, then the text is cut at the first zero. "ab  ", zero, "cd" ends in a letter, so its
    // inner spaces survive the cut; trimming after the cut would give "ab". Thirty characters fill
    // the title completely and leave no room for a terminator.
    const Case cases[] = {
        {std::string("Hello   ") + std::string(3, '\0') + "   ", "Hello"},
        {std::string("ab  ") + '\0' + "cd", "ab  "},
        {std::string(30, 'x'), std::string(30, 'x')},
        {"\xE9t\xE9", "\xE9t\xE9"},  // code page text as it is, converted when read out
        {"    ", ""},
    };
    for (const Case& c : cases) {
        Id3v1Fields fields;
        fields.title = c.rawTitle;
        fields.year = "    ";
        // Track 0 still gives a field with the value "0", unlike a blank text, which gives none.
        fields.track = 0;
        Opened o = Open(Concat({kAudio, Id3v1Tag(fields)}));
        EXPECT_EQ(o.store->FindField(u"Year"), -1);
        EXPECT_EQ(o.store->FindField(u"Artist"), -1);
        EXPECT_EQ(ValueOf(o.store->FieldAt(o.store->FindField(u"Track"))), "0");
        const int title = o.store->FindField(u"Title");
        // A title of nothing but spaces must leave no field at all, not a field with an empty
        // value.
        if (c.expected.empty()) {
            EXPECT_EQ(title, -1);
        } else {
            EXPECT_EQ(ValueOf(o.store->FieldAt(title)), c.expected);
        }
    }
}

// The usual pair: the APE tag's fields are shown, both tags counted in the length.
TEST(Id3v1Reading, AnApeTagBeforeItIsTheOneRead) {
    const auto ape = ApeTag({TextField("Artist", "Ape"), TextField("Extra", "only here")});
    // The title and track exist here but not in the APE tag. Their absence from the expected list
    // shows that the two tags are not merged.
    Id3v1Fields fields{"T", "Id3", "", "", "", 1, 0};
    Opened o = Open(Concat({kAudio, ape, Id3v1Tag(fields)}));
    EXPECT_EQ(o.store->TagLength(), static_cast<int>(ape.size()) + 128);
    EXPECT_TRUE(o.store->FoundApeTag());
    EXPECT_TRUE(o.store->FoundId3Tag());
    EXPECT_EQ(Fields(*o.store), (std::vector<std::string>{"Artist=Ape", "Extra=only here"}));
    // An ID3v1 tag before the APE tag is counted too, and changes nothing else.
    o = Open(Concat({kAudio, Id3v1Tag(fields), ape}));
    EXPECT_EQ(o.store->TagLength(), static_cast<int>(ape.size()) + 128);
    EXPECT_EQ(Fields(*o.store), (std::vector<std::string>{"Artist=Ape", "Extra=only here"}));
}

// A field area of exactly 68 bytes, so that tagSize is 100.
std::vector<TagFieldDef> HundredByteTagFields() {
    // An item takes 4 bytes of length, 4 of flags, the name, a zero and the value: 8 + 5 + 1 + 54
    // = 68. The 32-byte footer brings that to 100.
    return {TextField("Title", std::string(54, 't'))};
}

// The size in the footer covers the fields and the footer but not the header, so a header adds 32
// to the length: 100 becomes 132. The version decides how text is labelled: UTF-8 for 2000, code
// page for 1000.
TEST(ApeReading, TagLengthCountsTheHeaderWhenFlagged) {
    for (bool header : {true, false}) {
        for (int32_t version : {1000, 2000}) {
            ApeTagOptions options;
            options.withHeader = header;
            options.version = version;
            Opened o = Open(Concat({kAudio, ApeTag(HundredByteTagFields(), options)}));
            EXPECT_TRUE(o.store->FoundApeTag());
            EXPECT_EQ(o.store->ApeTagVersion(), version);
            EXPECT_EQ(o.store->TagLength(), header ? 132 : 100);
            ASSERT_EQ(o.store->FieldCount(), 1);
            EXPECT_EQ(o.store->FieldAt(0)->Encoding(),
                      version == 2000 ? ValueEncoding::Utf8 : ValueEncoding::CodePage);
        }
    }
}

TEST(ApeReading, InvalidFootersGiveNoTag) {
    struct Case {
        const char* what;
        ApeTagOptions options;
    };
    // Every case starts from this copy and changes one property, so a refusal can be traced to
    // that property.
    ApeTagOptions base;
    std::vector<Case> cases;
    cases.push_back({"version 2001", base});
    cases.back().options.version = 2001;
    cases.push_back({"block is header", base});
    cases.back().options.extraFooterFlags = 0x20000000u;
    cases.push_back({"tagSize 31", base});
    // One less than the 32 bytes of the footer itself, which the size has to include.
    cases.back().options.tagSize = 31;
    cases.push_back({"tagSize negative", base});
    cases.back().options.tagSize = -1;
    cases.push_back({"field area over 16 MiB", base});
    // Without the 32-byte footer this leaves a field area of 16777217 bytes, one more than 16 MiB.
    cases.back().options.tagSize = 16777216 + 33;
    cases.push_back({"itemCount 65537", base});
    cases.back().options.itemCount = 65537;
    for (const Case& c : cases) {
        Opened o = Open(Concat({kAudio, ApeTag({TextField("Artist", "A")}, c.options)}));
        EXPECT_EQ(o.store->TagLength(), 0) << c.what;
        EXPECT_FALSE(o.store->FoundApeTag()) << c.what;
        EXPECT_EQ(o.store->FieldCount(), 0) << c.what;
    }
    auto wrongId = Concat({kAudio, ApeTag({TextField("Artist", "A")})});
    // The footer is the last 32 bytes, so this overwrites the first letter of its identifier. The
    // intact header further forward does not make up for it.
    wrongId[wrongId.size() - 32] = 'B';
    EXPECT_EQ(Open(wrongId).store->TagLength(), 0);
}

TEST(ApeReading, LimitsThatStillAccept) {
    ApeTagOptions options;
    // Read as unsigned, -7 would be 4294967289 and fall above the limit that refuses 2001.
    options.version = -7;  // compared as signed
    Opened o = Open(Concat({kAudio, ApeTag({TextField("Artist", "A")}, options)}));
    EXPECT_TRUE(o.store->FoundApeTag());
    EXPECT_EQ(o.store->FieldCount(), 1);

    // Clears the version set above, so that the item count is the one thing that differs here.
    options = {};
    options.itemCount = 1;  // fewer than present: the rest is not parsed
    o = Open(Concat({kAudio, ApeTag({TextField("A", "1"), TextField("B", "2")}, options)}));
    EXPECT_EQ(Fields(*o.store), (std::vector<std::string>{"A=1"}));
    // Items beyond the count are ignored without the tag being reported as damaged.
    EXPECT_FALSE(o.store->DamagedTagFound());
}

// Names match without regard to case, and a later field replaces an earlier one in its place:
// ARTIST takes over index 0, spelling included, and stays ahead of Album.
TEST(ApeReading, NameAndOrderRules) {
    Opened o = Open(Concat({kAudio, ApeTag({TextField("Artist", "one"), TextField("Album", "x"),
                                            TextField("ARTIST", "two")})}));
    EXPECT_EQ(Fields(*o.store), (std::vector<std::string>{"ARTIST=two", "Album=x"}));

    // A zero-length value removes the earlier field of that name.
    o = Open(Concat({kAudio, ApeTag({TextField("Artist", "one"),
                                     TextField("Album", "x"),
                                     {"artist", {}, 0},
                                     TextField("Year", "1")})}));
    EXPECT_EQ(Fields(*o.store), (std::vector<std::string>{"Album=x", "Year=1"}));

    // A read-only field is kept as read.
    o = Open(Concat({kAudio, ApeTag({TextField("Artist", "one", audiodec::ITEM_READ_ONLY),
                                     TextField("Year", "1")})}));
    EXPECT_EQ(Fields(*o.store), (std::vector<std::string>{"Artist=one", "Year=1"}));
    EXPECT_TRUE(o.store->FieldAt(0)->IsReadOnly());
}

// Flags are kept whole, including bits that do not describe the type: 0x2 | 0x100 comes back as
// 0x102. The field "Empty" holds one zero byte, so its length is 1 and it is kept, whereas a
// length of 0 would remove a field.
TEST(ApeReading, ValuesAndFlagsAreKeptAsStored) {
    const std::vector<uint8_t> binary = {0x00, 0xFF, 0x41, 0x00};
    Opened o = Open(Concat({kAudio, ApeTag({{"Cover", binary, 0x2 | 0x100},
                                            TextField("Empty", std::string(1, '\0'))})}));
    ASSERT_EQ(o.store->FieldCount(), 2);
    const audiodec::CAPETagItem* cover = o.store->FieldAt(0);
    EXPECT_EQ(cover->Flags(), 0x102u);
    EXPECT_FALSE(cover->IsText());
    // Has to hold before the four bytes, and the two after them, are read through the pointer.
    ASSERT_EQ(cover->ValueLength(), 4);
    EXPECT_EQ(std::vector<uint8_t>(cover->Value(), cover->Value() + 4), binary);
    EXPECT_EQ(cover->Value()[4], 0);  // two terminating zero bytes follow
    EXPECT_EQ(cover->Value()[5], 0);
}

TEST(ApeReading, TableHoldsAtMost256Fields) {
    std::vector<TagFieldDef> fields;
    for (int i = 0; i < 256; ++i) {
        std::string name = "F";
        name += std::to_string(i);
        fields.push_back(TextField(name, std::to_string(i)));
    }
    Opened o = Open(Concat({kAudio, ApeTag(fields)}));
    ASSERT_EQ(o.store->FieldCount(), 256);
    EXPECT_EQ(NameOf(o.store->FieldAt(255)), "F255");

    // Full: a new name is refused, a known one is replaced, removal makes room again.
    EXPECT_EQ(o.store->StoreFieldBytes(u"New", "v", 1, 0), -1);
    EXPECT_EQ(o.store->SetFieldText(u"New", "v", true), -1);
    EXPECT_EQ(o.store->FieldCount(), 256);
    // "f7" finds F7 at index 7 and replaces it there, which needs no free slot.
    EXPECT_EQ(o.store->StoreFieldBytes(u"f7", "seven", 5, 0), 0);
    EXPECT_EQ(ValueOf(o.store->FieldAt(7)), "seven");
    // Later fields move down by one, so 255 remain and the next new name lands at index 255.
    EXPECT_EQ(o.store->DeleteFieldAt(0), 0);
    EXPECT_EQ(o.store->StoreFieldBytes(u"New", "v", 1, 0), 0);
    EXPECT_EQ(NameOf(o.store->FieldAt(255)), "New");
}

// A file whose seeks before the start land on offset 0 instead of failing.
class ClampingIO : public MemoryIO {
  public:
    using MemoryIO::MemoryIO;
    // For example, in a 48-byte file a seek to 56 bytes before the end would land on -8 and goes
    // to 0 instead. Other seeks behave as in the base class.
    int Seek(int64_t distance, uint32_t origin) override {
        if (origin == audiodec::SEEK_FROM_END && GetSize() + distance < 0) {
            return MemoryIO::Seek(0, audiodec::SEEK_FROM_START);
        }
        return MemoryIO::Seek(distance, origin);
    }
};

TEST(ApeReading, FooterClaimingMoreThanTheFileIsNoTag) {
    // The field area would start 8 bytes before the file; what is there are not its fields,
    // even though the start of the file happens to look like one. The footer is damaged.
    const auto area = ApeFieldArea({TextField("Artist", "A")});
    ApeTagOptions options;
    options.withHeader = false;
    // The area is 8 + 6 + 1 + 1 = 16 bytes, so the file has 48 bytes and the footer claims 56.
    // With the clamped seek, reading from offset 0 would find a valid Artist field, so the store
    // has to compare the size with the file and cannot rely on a failing seek.
    options.tagSize = static_cast<int32_t>(area.size() + 32 + 8);
    options.itemCount = 1;
    ClampingIO io(Concat({area, ApeTag({}, options)}));
    CAPETagStore store(&io, true);
    EXPECT_FALSE(store.FoundApeTag());
    EXPECT_TRUE(store.DamagedTagFound());
    EXPECT_EQ(store.TagLength(), 0);
    EXPECT_EQ(store.FieldCount(), 0);
}

// Where the file's header does not store where its frames end, a footer after the last frame's
// start counts only when its tag is whole.
TEST(ApeReading, LowerBoundsNeedWholeTags) {
    struct Case {
        const char* what;
        std::vector<uint8_t> tag;
        bool found;
    };
    ApeTagOptions noHeader;
    noHeader.withHeader = false;
    ApeTagOptions fewerItems = noHeader;
    fewerItems.itemCount = 1;
    ApeTagOptions forged = noHeader;
    // The file is 300 + 32 = 332 bytes long, so this tag would start at 200. That is past the
    // lower bound of 10 used below but before the exact audio end of 300.
    forged.tagSize = 132;  // 100 bytes of audio before the footer
    auto headerMismatch = ApeTag({TextField("A", "1")});
    headerMismatch[12] ^= 1;  // the header's size
    auto padded = ApeTag({TextField("A", "1")}, noHeader);
    padded.insert(padded.end() - 32, 6, 0);
    // The size is at offset 12 of the footer, which is 20 bytes from the end. Its low byte goes
    // from 43 to 49, so there is no carry into the next byte.
    padded[padded.size() - 20] += 6;  // the footer's size counts the padding
    const Case cases[] = {
        {"with its header", ApeTag({TextField("A", "1"), TextField("B", "2")}), true},
        {"fields fill it", ApeTag({TextField("A", "1"), TextField("B", "2")}, noHeader), true},
        {"more fields than counted", ApeTag({TextField("A", "1"), TextField("B", "2")}, fewerItems),
         true},
        {"zero padding after the fields", padded, true},
        {"a footer over audio", ApeTag({}, forged), false},
        {"a header that does not match", headerMismatch, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryIO io(Concat({kAudio, c.tag}));
        CAPETagStore store(&io, false);
        // The store is opened unread because the boundary must be known when the tag is checked.
        // The false marks 10 as a lower bound, not as the exact end of the audio.
        store.SetAudioBoundary({10, false});
        // When no APE tag is reported, TagLength is asked as well. It triggers the read, so the
        // damage flag below is asked after reading.
        EXPECT_EQ(store.FoundApeTag() || store.TagLength() > 0, c.found);
        EXPECT_EQ(store.DamagedTagFound(), !c.found);
        // The same bytes where the audio end is known: the forged footer reaches into it, and a
        // header that does not match is damaged there too.
        CAPETagStore exact(&io, false);
        exact.SetAudioBoundary({static_cast<int64_t>(kAudio.size()), true});
        exact.ReadTag();
        // Comparing with std::string compares the text, not the pointers. A label changed in the
        // table has to be changed here too.
        EXPECT_EQ(exact.FoundApeTag(), c.what != std::string("a footer over audio") &&
                                           c.what != std::string("a header that does not match"));
    }
}

TEST(TagReading, ShortAndEmptyFilesHaveNoTag) {
    // 31 and 32 lie on either side of the APE footer's size, and 127 is one byte short of an ID3v1
    // tag.
    for (size_t size : {0u, 3u, 31u, 32u, 127u}) {
        Opened o = Open(std::vector<uint8_t>(size, 'T'));
        EXPECT_EQ(o.store->TagLength(), 0) << size;
        EXPECT_EQ(o.store->FieldCount(), 0) << size;
    }
    // The 32 bytes of a lone footer are a valid empty tag.
    ApeTagOptions options;
    options.withHeader = false;
    Opened o = Open(ApeTag({}, options));
    EXPECT_TRUE(o.store->FoundApeTag());
    EXPECT_EQ(o.store->TagLength(), 32);
}

TEST(TagReading, ReadingKeepsTheFilePositionAndStartsAfresh) {
    Opened o = Open(Concat({kAudio, ApeTag({TextField("Artist", "A")})}));
    o.io->Seek(123, audiodec::SEEK_FROM_START);
    // This edit exists in memory alone, so the second read has to discard it and rebuild the table
    // from the file.
    ASSERT_EQ(o.store->SetFieldText(u"Extra", "x", true), 0);
    EXPECT_EQ(o.store->ReadTag(), 0);
    EXPECT_EQ(o.io->GetPosition(), 123);
    EXPECT_EQ(Fields(*o.store), (std::vector<std::string>{"Artist=A"}));
}

TEST(TagReading, LazyStoreReadsOnFirstUse) {
    const auto file = Concat({kAudio, ApeTag({TextField("Artist", "A")})});
    // The name asked for is not in the file. A lookup that finds nothing must still have read the
    // tag, and a store must read before it adds its field, or Artist would be missing afterwards.
    const std::vector<std::pair<const char*, void (*)(CAPETagStore&)>> triggers = {
        {"TagLength", [](CAPETagStore& s) { s.TagLength(); }},
        {"FindField", [](CAPETagStore& s) { s.FindField(u"x"); }},
        {"StoreFieldBytes", [](CAPETagStore& s) { s.StoreFieldBytes(u"x", "1", 1, 0); }},
        {"GetFieldBytes",
         [](CAPETagStore& s) {
             char b[8];
             int32_t n = 8;
             s.GetFieldBytes(u"x", b, &n);
         }},
        {"GetFieldWide",
         [](CAPETagStore& s) {
             char16_t b[8];
             int32_t n = 8;
             s.GetFieldWide(u"x", b, &n);
         }},
        {"GetFieldText",
         [](CAPETagStore& s) {
             char b[8];
             int32_t n = 8;
             s.GetFieldText(u"x", b, &n);
         }},
    };
    for (const auto& [what, trigger] : triggers) {
        Opened o = Open(file, false);
        EXPECT_EQ(o.io->ReadCalls(), 0) << what;
        EXPECT_FALSE(o.store->TagWasRead()) << what;
        trigger(*o.store);
        // Checked before FindField below, which would trigger the read by itself and hide a
        // trigger that did nothing.
        EXPECT_TRUE(o.store->TagWasRead()) << what;
        EXPECT_GE(o.store->FindField(u"ARTIST"), 0) << what;
    }
}

TEST(FieldStore, StoreFindDelete) {
    Opened o = Open(kAudio);
    EXPECT_EQ(o.store->FindField(nullptr), -1);
    EXPECT_EQ(o.store->StoreFieldBytes(nullptr, "x", 1, 0), -1);
    EXPECT_EQ(o.store->StoreFieldBytes(u"Missing", nullptr, 5, 0), 0);  // nothing to remove
    // The three fields take the indexes 0, 1 and 2, which the checks below rely on.
    EXPECT_EQ(o.store->StoreFieldBytes(u"A", "1", 1, 0), 0);
    EXPECT_EQ(o.store->StoreFieldBytes(u"\u00e9", "2", 1, 0), 0);
    EXPECT_EQ(o.store->StoreFieldBytes(u"C", "3", 1, audiodec::ITEM_READ_ONLY), 0);
    EXPECT_EQ(o.store->FindField(u"a"), 0);
    EXPECT_EQ(o.store->FindField(u"\u00c9"), -1);  // only ASCII letters fold
    EXPECT_EQ(o.store->FindField(u"AB"), -1);
    EXPECT_EQ(o.store->FindField(u""), -1);
    EXPECT_EQ(o.store->StoreFieldBytes(u"c", "x", 1, 0), -1);  // read-only
    EXPECT_EQ(o.store->StoreFieldBytes(u"c", nullptr, 0, 0), -1);
    EXPECT_EQ(o.store->SetFieldText(u"c", "", true), 0);  // the text path removes it anyway
    EXPECT_EQ(o.store->FindField(u"C"), -1);
    EXPECT_EQ(o.store->DeleteFieldAt(-1), -1);
    // C is gone by now, so two fields remain and 2 is the first index past the end.
    EXPECT_EQ(o.store->DeleteFieldAt(2), -1);
    EXPECT_EQ(o.store->DeleteFieldAt(0), 0);
    EXPECT_EQ(o.store->FindField(u"\u00e9"), 0);
    o.store->DropAllFields();
    EXPECT_EQ(o.store->FieldCount(), 0);
}

TEST(FieldStore, TextSetters) {
    Opened o = Open(kAudio);
    EXPECT_EQ(o.store->SetFieldText(u"A", "\xE9", false), 0);  // code page, read out as UTF-8
    EXPECT_EQ(ValueOf(o.store->FieldAt(0)), "\xE9");
    char text[8];
    // Passes the capacity in; the text and its terminating zero have to fit.
    int32_t size = sizeof text;
    ASSERT_EQ(o.store->GetFieldText(u"A", text, &size), 0);
    EXPECT_STREQ(text, "\xC3\xA9");
    EXPECT_EQ(o.store->SetFieldText(u"B", "\xC3\xA9", true), 0);
    EXPECT_EQ(ValueOf(o.store->FieldAt(1)), "\xC3\xA9");
    // Wide text is stored as UTF-8: U+20AC becomes the three bytes E2 82 AC.
    EXPECT_EQ(o.store->SetFieldWide(u"C", u"\u20ac!"), 0);
    EXPECT_EQ(ValueOf(o.store->FieldAt(2)), "\xE2\x82\xAC!");
    // Null text removes the field. Removing one that does not exist is an error in the text
    // setters, while StoreFieldBytes returns 0 for it.
    EXPECT_EQ(o.store->SetFieldWide(u"c", nullptr), 0);
    EXPECT_EQ(o.store->SetFieldWide(u"c", u""), -1);  // already gone
    EXPECT_EQ(o.store->SetFieldText(u"Nope", nullptr, true), -1);
    EXPECT_EQ(o.store->SetFieldText(nullptr, "x", true), -1);
    EXPECT_EQ(o.store->FieldCount(), 2);
}

}  // namespace
