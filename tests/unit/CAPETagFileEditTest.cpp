// Removing and saving tags on real files: what ends up in the file, what the store says after,
// and the refusals.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"
#include "io/CMemoryIO.h"
#include "io/ErrorCodes.h"
#include "support/ApeTagFixture.h"
#include "unit/FaultyFileSystem.h"
#include "unit/TagFileFixture.h"

namespace {

using audiodec::AudioBoundary;
using audiodec::CMemoryIO;
using audiodec::TagFileState;
using namespace audiodec::test;

// Stands for the frames: every byte differs from its neighbours, so any change shows.
std::vector<uint8_t> Audio(size_t n = 400) {
    std::vector<uint8_t> audio(n);
    for (size_t i = 0; i < n; ++i) {
        audio[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return audio;
}

std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t n) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size()))};
}

// A tag whose fields occupy exactly 68 bytes, so that tagSize is 100.
std::vector<uint8_t> HundredByteTag(bool withHeader) {
    ApeTagOptions options;
    options.withHeader = withHeader;
    return ApeTag({TextField("Title", std::string(54, 't'))}, options);
}

std::vector<uint8_t> ForgedFooter(int32_t tagSize, bool withHeader = false) {
    ApeTagOptions options;
    options.withHeader = false;
    options.tagSize = tagSize;
    if (withHeader) {
        options.extraFooterFlags = audiodec::TAG_HAS_HEADER;
    }
    return ApeTag({}, options);
}

std::vector<TagFieldDef> RichFields() {
    return {TextField("Artist", "Abba"),
            TextField("Title", "Caf\xC3\xA9 \xE2\x82\xAC"),
            {"Cover Art (Front)", {0x00, 0xFF, 0x10, 0x00, 0x7F}, 0x2},
            TextField("Locked", "keep", audiodec::ITEM_READ_ONLY),
            {"List", AsBytes(std::string("a\0b", 3)), 0},
            {"Odd Flags", AsBytes("x"), 0x100 | 0x4}};
}

std::vector<uint8_t> Value(const audiodec::CAPETagItem* item) {
    return item == nullptr
               ? std::vector<uint8_t>{}
               : std::vector<uint8_t>(item->Value(), item->Value() + item->ValueLength());
}

TEST(TagRemoval, StackedTagsGoAllAtOnce) {
    const auto audio = Audio();
    struct Case {
        const char* what;
        std::vector<uint8_t> tags;
    };
    const Case cases[] = {
        {"APE with header then ID3v1", Concat({HundredByteTag(true), Id3v1Tag({})})},
        {"APE without header", HundredByteTag(false)},
        {"two ID3v1", Concat({Id3v1Tag({}), Id3v1Tag({})})},
        {"ID3v1, APE, ID3v1", Concat({Id3v1Tag({}), HundredByteTag(true), Id3v1Tag({})})},
        {"no tag", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagFile file(Concat({audio, c.tags}));
        file.IO().Seek(17, audiodec::SEEK_FROM_START);
        EXPECT_EQ(file.Store().TagLength(), static_cast<int>(c.tags.size()));
        EXPECT_EQ(ApeDecoderTagRemove(&file.Store()), 0);
        EXPECT_EQ(file.Bytes(), audio);
        EXPECT_EQ(file.IO().GetPosition(), 17);
        EXPECT_EQ(ApeDecoderTagGetFileState(&file.Store()), AUDIODEC_TAG_FILE_NEW);
        EXPECT_EQ(ApeDecoderTagRemove(&file.Store()), 0);  // nothing left: no change
        EXPECT_EQ(file.Bytes(), audio);
        EXPECT_TRUE(file.Others().empty());
    }
}

TEST(TagRemoval, FieldsStayInMemoryUnlessReread) {
    const auto audio = Audio();
    const auto bytes = Concat({audio, ApeTag({TextField("Artist", "Abba")})});
    TagFile file(bytes, false);  // removal must read the fields before they are gone
    EXPECT_EQ(file.Store().RemoveTagFromFile(false), 0);
    EXPECT_EQ(file.Bytes(), audio);
    char value[8] = {};
    EXPECT_EQ(ApeDecoderGetTagField(nullptr, &file.Store(), u"artist", value, sizeof value), 1);
    EXPECT_STREQ(value, "Abba");
    EXPECT_EQ(file.Store().TagLength(), static_cast<int>(bytes.size() - audio.size()));

    TagFile again(bytes);
    EXPECT_EQ(again.Store().RemoveTagFromFile(true), 0);
    EXPECT_EQ(again.Store().FieldCount(), 0);
    EXPECT_EQ(again.Store().TagLength(), 0);
}

// Footers whose tag would start before the file or inside the audio, or that cannot be read
// whole: nothing may be cut or set, and reading takes them for no tag. Their removal on request
// cuts from the start they claim, only where that lies past the known end of the audio.
TEST(TagRemoval, ForgedFootersCutNothing) {
    const auto audio = Audio(400);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        AudioBoundary boundary;
        int result;
        size_t sizeAfter;
        size_t sizeAfterForced;
    };
    const AudioBoundary none;
    const AudioBoundary exact{400, true};
    const AudioBoundary lastFrame{301, false};  // the last frame starts at 300
    ApeTagOptions countless;
    countless.itemCount = -1;  // 0xFFFFFFFF
    const auto unreadable = ApeTag({TextField("Title", "kept")}, countless);
    const std::vector<Case> cases = {
        {"before the file", Concat({audio, ForgedFooter(1000)}), none, -1, 432, 432},
        {"before the file via header", Concat({audio, ForgedFooter(420, true)}), none, -1, 432,
         432},
        {"exactly the whole file", Concat({audio, ForgedFooter(432)}), none, 0, 0, 0},
        {"into the audio", Concat({audio, ForgedFooter(33)}), exact, -1, 432, 432},
        {"right after the audio", Concat({audio, ForgedFooter(32)}), exact, 0, 400, 400},
        {"into the last frame", Concat({audio, ForgedFooter(150)}), lastFrame, -1, 432, 432},
        {"after the last frame's start, not whole", Concat({audio, ForgedFooter(131)}), lastFrame,
         -1, 432, 432},
        {"after the last frame's start, whole", Concat({audio, HundredByteTag(true)}), lastFrame, 0,
         400, 400},
        {"forged APE under an ID3v1", Concat({audio, ForgedFooter(1000), Id3v1Tag({})}), exact, -1,
         560, 560},
        {"an ID3v1 inside the audio is audio",
         Concat({audio, Id3v1Tag({})}),
         {500, true},
         0,
         528,
         528},
        {"item count 0xFFFFFFFF", Concat({audio, unreadable}), exact, -1, 400 + unreadable.size(),
         400},
        {"item count 0xFFFFFFFF under an ID3v1",
         Concat({audio, unreadable, Id3v1Tag({"t", "", "", "", "", 0, 255})}), exact, -1,
         528 + unreadable.size(), 400},
        {"a size shorter than a footer", Concat({audio, ForgedFooter(20)}), exact, -1, 432, 432},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagFile file(c.file, false);
        file.Store().SetAudioBoundary(c.boundary);
        EXPECT_EQ(file.Store().RemoveTagFromFile(false), c.result);
        EXPECT_EQ(file.Bytes().size(), c.sizeAfter);
        EXPECT_EQ(Prefix(file.Bytes(), c.sizeAfter), Prefix(c.file, c.sizeAfter));
        if (c.result != 0) {
            EXPECT_TRUE(file.Store().DamagedTagFound());
            EXPECT_FALSE(file.Store().FoundApeTag());
            EXPECT_FALSE(file.Store().FoundId3Tag());
            EXPECT_EQ(file.Store().FieldCount(), 0);
            EXPECT_EQ(file.Store().LastError(), audiodec::ERR_DAMAGED);
            EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), AUDIODEC_E_DAMAGED);
            EXPECT_EQ(ApeDecoderTagIsDamaged(&file.Store()), 1);
            EXPECT_EQ(ApeDecoderTagGetKind(&file.Store()), 0);
            EXPECT_EQ(ApeDecoderTagSetField(&file.Store(), u"Artist", "x"), -1);
            EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), AUDIODEC_E_DAMAGED);
            EXPECT_EQ(ApeDecoderTagSetFieldBytes(&file.Store(), u"Artist", "x", 1),
                      AUDIODEC_E_DAMAGED);
            EXPECT_EQ(ApeDecoderTagSetFieldText(&file.Store(), u"Artist", "x", 1),
                      AUDIODEC_E_DAMAGED);
            EXPECT_EQ(file.Store().FieldCount(), 0);
            EXPECT_EQ(ApeDecoderTagSave(&file.Store()), -1);
            EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), AUDIODEC_E_DAMAGED);
            EXPECT_EQ(ApeDecoderTagRemove(&file.Store()), -1);
            EXPECT_EQ(file.Bytes(), c.file);
        }
        // Removal on request: exactly the bytes claimed, or nothing.
        const int forced = ApeDecoderTagRemoveDamaged(&file.Store());
        EXPECT_EQ(file.Bytes().size(), c.sizeAfterForced);
        EXPECT_EQ(Prefix(file.Bytes(), c.sizeAfterForced), Prefix(c.file, c.sizeAfterForced));
        EXPECT_EQ(forced, file.Bytes().size() == c.sizeAfter && c.result != 0 ? -1 : 0);
        if (forced == 0) {
            EXPECT_FALSE(file.Store().DamagedTagFound());
            EXPECT_EQ(file.Store().TagLength(), 0);
        } else {
            EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), AUDIODEC_E_DAMAGED);
        }
        EXPECT_TRUE(file.Others().empty());
    }
}

// APE tags whose bytes 128 before their end read "TAG" (the "APETAGEX" of a 131-byte tag's
// header, or a value): they are APE tags, read, saved over and cut whole, with or without a
// genuine ID3v1 tag after them.
TEST(TagRemoval, ApeTagsWithTagWhereAnId3v1WouldBegin) {
    const auto audio = Audio(400);
    ApeTagOptions footerOnly;
    footerOnly.withHeader = false;
    // 8 + "Title" + 1 + 53 bytes of field between header and footer: 131 bytes in all.
    const auto tag131 = ApeTag({TextField("Title", std::string(53, 'T'))});
    // A value holding "TAG" 128 bytes before the footer's end (the footer is 32 bytes).
    const auto tagInValue =
        ApeTag({TextField("Comment", "TAG" + std::string(93, 'c'))}, footerOnly);
    ASSERT_EQ(tag131.size(), 131u);
    ASSERT_EQ(std::string(tagInValue.end() - 128, tagInValue.end() - 125), "TAG");
    struct Case {
        const char* what;
        std::vector<uint8_t> tags;
        std::string name;
        bool id3;
    };
    const Case cases[] = {
        {"a 131-byte tag", tag131, "Title", false},
        {"a 131-byte tag, then an ID3v1 tag",
         Concat({tag131, Id3v1Tag({"id3", "", "", "", "", 0, 255})}), "Title", true},
        {"TAG in a value", tagInValue, "Comment", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = Concat({audio, c.tags});
        TagFile tagged(file);
        CAPETagStore& store = tagged.Store();
        EXPECT_TRUE(store.FoundApeTag());
        EXPECT_EQ(store.FoundId3Tag(), c.id3);
        EXPECT_FALSE(store.DamagedTagFound());
        EXPECT_EQ(store.TagLength(), static_cast<int>(c.tags.size()));
        ASSERT_EQ(store.FieldCount(), 1);
        const std::u16string name(c.name.begin(), c.name.end());
        const std::vector<uint8_t> value = Value(store.FieldAt(0));
        EXPECT_EQ(store.FieldAt(0)->Name(), name);

        // A field added keeps the one that was there.
        ASSERT_EQ(ApeDecoderTagSetField(&store, u"Artist", "Me"), 0);
        ASSERT_EQ(ApeDecoderTagSave(&store), 0);
        TagFile saved(tagged.Bytes());
        EXPECT_EQ(Value(saved.Store().FieldAt(saved.Store().FindField(name.c_str()))), value);
        EXPECT_EQ(saved.Store().FindField(u"Artist"), 1);

        // Removal leaves the audio and nothing of the tag.
        TagFile removed(file);
        ASSERT_EQ(ApeDecoderTagRemove(&removed.Store()), 0);
        EXPECT_EQ(removed.Bytes(), audio);
    }
}

TEST(TagEditing, InputsWithoutAFileAreNotEdited) {
    const auto bytes = Concat({Audio(), HundredByteTag(true)});
    CMemoryIO io(bytes);
    CAPETagStore store(&io, true);
    EXPECT_EQ(ApeDecoderTagRemove(&store), -1);
    EXPECT_EQ(ApeDecoderTagGetError(&store), AUDIODEC_E_UNSUPPORTED);
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"Artist", "x"), 0);
    EXPECT_EQ(ApeDecoderTagSave(&store), -1);
    EXPECT_EQ(ApeDecoderTagGetError(&store), AUDIODEC_E_UNSUPPORTED);
    EXPECT_EQ(io.Bytes(), bytes);
    EXPECT_EQ(store.FieldCount(), 2);
}

// The path must still name the file that was opened, as it was; and nobody else may be editing.
TEST(TagEditing, AChangedOrBusyFileIsRefused) {
    const auto original = Concat({Audio(), HundredByteTag(true)});
    struct Case {
        const char* what;
        void (*change)(TagFile& file);
    };
    const Case cases[] = {
        {"renamed over",
         [](TagFile& f) {
             const std::string other = f.Dir().File("other.ape");
             WriteFileBytes(other, f.Bytes());
             ASSERT_EQ(std::rename(other.c_str(), f.Path().c_str()), 0);
         }},
        {"rewritten",
         [](TagFile& f) {
             auto bytes = f.Bytes();
             bytes.push_back(0);
             WriteFileBytes(f.Path(), bytes);
         }},
    };
    for (const Case& c : cases) {
        for (bool save : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (save ? ", save" : ", remove"));
            TagFile file(original);
            ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Artist", "x"), 0);
            c.change(file);
            const auto changed = file.Bytes();
            EXPECT_EQ(save ? ApeDecoderTagSave(&file.Store()) : ApeDecoderTagRemove(&file.Store()),
                      -1);
            EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), AUDIODEC_E_CHANGED);
            EXPECT_EQ(ApeDecoderTagGetFileState(&file.Store()), AUDIODEC_TAG_FILE_OLD);
            EXPECT_EQ(file.Bytes(), changed);
        }
    }
    // Another process holding the lock.
    TagFile file(original);
    FILE* other = std::fopen(file.Path().c_str(), "rb");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(flock(fileno(other), LOCK_EX), 0);
    ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Artist", "x"), 0);
    EXPECT_EQ(ApeDecoderTagSave(&file.Store()), -1);
    EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), AUDIODEC_E_CHANGED);
    EXPECT_EQ(file.Bytes(), original);
    std::fclose(other);
    EXPECT_EQ(ApeDecoderTagSave(&file.Store()), 0);  // the lock is gone, the file as it was
}

TEST(TagSaving, WritesTheStoreByteForByte) {
    const auto audio = Audio();
    // Both tags: the APE tag's fields are what reading shows and saving writes.
    TagFile file(Concat({audio, ApeTag(RichFields(), {}), Id3v1Tag({"T", "", "", "", "", 0, 0})}));
    CAPETagStore& store = file.Store();
    EXPECT_TRUE(store.FoundApeTag());
    EXPECT_TRUE(store.FoundId3Tag());
    EXPECT_EQ(ApeDecoderTagGetKind(&store), 2);
    ASSERT_EQ(store.FieldCount(), static_cast<int>(RichFields().size()));
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"Title", "New"), 0);
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"Year", "1999"), 0);
    file.IO().Seek(33, audiodec::SEEK_FROM_START);

    ASSERT_EQ(ApeDecoderTagSave(&store), 0);

    std::vector<TagFieldDef> expected = RichFields();
    expected[1] = TextField("Title", "New");
    expected.push_back(TextField("Year", "1999"));
    const auto expectedTag = ApeTag(expected, {});
    EXPECT_EQ(file.Bytes(), Concat({audio, expectedTag}));
    EXPECT_EQ(file.IO().GetPosition(), 33);
    EXPECT_EQ(store.TagLength(), static_cast<int>(expectedTag.size()));
    EXPECT_TRUE(store.FoundApeTag());
    EXPECT_FALSE(store.FoundId3Tag());
    EXPECT_EQ(store.ApeTagVersion(), 2000);
    EXPECT_EQ(store.FieldCount(), static_cast<int>(expected.size()));
    EXPECT_TRUE(file.Others().empty());
}

TEST(TagSaving, SaveAndReopenKeepsEveryField) {
    const auto audio = Audio();
    TagFile file(Concat({audio, ApeTag(RichFields(), {})}));
    CAPETagStore& store = file.Store();
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"artist", "ABBA"), 0);
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"Album", "Gold"), 0);
    ASSERT_EQ(ApeDecoderTagSave(&store), 0);
    // A second save through the same store: its own edit is no change by someone else.
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"Album", "Platinum"), 0);
    ASSERT_EQ(ApeDecoderTagSave(&store), 0);
    EXPECT_EQ(Prefix(file.Bytes(), audio.size()), audio);

    TagFile reopened(file.Bytes());
    ASSERT_EQ(reopened.Store().FieldCount(), store.FieldCount());
    ASSERT_EQ(reopened.Store().FieldCount(), 7);
    for (int i = 0; i < store.FieldCount(); ++i) {
        const audiodec::CAPETagItem* a = store.FieldAt(i);
        const audiodec::CAPETagItem* b = reopened.Store().FieldAt(i);
        EXPECT_EQ(a->Name(), b->Name()) << i;
        EXPECT_EQ(a->Flags(), b->Flags()) << i;
        EXPECT_EQ(Value(a), Value(b)) << i;
    }
    EXPECT_EQ(reopened.Store().FieldAt(0)->Name(), u"artist");
    EXPECT_EQ(Value(reopened.Store().FieldAt(6)), AsBytes("Platinum"));
}

TEST(TagSaving, CodePageTextBecomesUtf8) {
    ApeTagOptions v1;
    v1.version = 1000;
    struct Case {
        const char* codePage;
        std::string stored, saved;
    };
    const Case cases[] = {
        {nullptr, std::string("Caf\xE9\0na\xEFve", 9),
         std::string("Caf\xC3\xA9\0na\xC3\xAFve", 11)},
        {"ISO-8859-5", "\xB6", "\xD0\x96"},
    };
    for (const Case& c : cases) {
        TagFile file(
            Concat({Audio(), ApeTag({TextField("Title", c.stored), {"Bin", {0xE9}, 0x2}}, v1)}));
        audiodec::CodePageName page;
        ASSERT_TRUE(page.Set(c.codePage));
        file.Store().SetCodePage(page);
        ASSERT_EQ(file.Store().SaveToFile(), 0);
        EXPECT_EQ(file.Store().ApeTagVersion(), 2000);
        EXPECT_EQ(Value(file.Store().FieldAt(0)), AsBytes(c.saved));
        EXPECT_EQ(Value(file.Store().FieldAt(1)),
                  std::vector<uint8_t>{0xE9});  // binary is not text
        file.Reopen();
        EXPECT_EQ(Value(file.Store().FieldAt(0)), AsBytes(c.saved));
    }
}

// A failure before the new tag is complete leaves the file as it was, the store as it was, the
// cause named and nothing beside the file.
TEST(TagSaving, FailuresLeaveTheFileAsItWas) {
    const auto audio = Audio();
    const auto original = Concat({audio, ApeTag(RichFields(), {}), Id3v1Tag({})});
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        void (*arrange)(FaultyFileSystem& system, const std::string& path);
        AudioBoundary boundary;
        int error;
    };
    const auto noFault = [](FaultyFileSystem&, const std::string&) {};
    const Case cases[] = {
        {"not writable",
         original,
         [](FaultyFileSystem& s, const std::string& path) { s.RefuseWritingTo(path.c_str()); },
         {},
         AUDIODEC_E_ACCESS},
        {"disk full at the new tag",
         original,
         [](FaultyFileSystem& s, const std::string&) { s.FailAt(Call::PWrite, 4, ENOSPC); },
         {},
         AUDIODEC_E_NO_SPACE},
        {"disk full at the journal",
         original,
         [](FaultyFileSystem& s, const std::string&) { s.FailAt(Call::PWrite, 1, ENOSPC); },
         {},
         AUDIODEC_E_NO_SPACE},
        {"every write fails",
         original,
         [](FaultyFileSystem& s, const std::string&) { s.FailAt(Call::PWrite, 1, EIO, true); },
         {},
         AUDIODEC_E_IO},
        {"the file's sync fails",
         original,
         [](FaultyFileSystem& s, const std::string&) { s.FailAt(Call::FSync, 3, EIO); },
         {},
         AUDIODEC_E_IO},
        {"forged footer", Concat({audio, ForgedFooter(900)}), noFault, {}, AUDIODEC_E_DAMAGED},
        {"tags reach into the audio",
         original,
         noFault,
         {static_cast<int64_t>(audio.size()) + 10, true},
         AUDIODEC_E_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagFile file(c.file, false);
        FaultyFileSystem system;
        c.arrange(system, file.Path());
        file.Store().SetFileSystemForTesting(&system);
        file.Store().SetAudioBoundary(c.boundary);
        // Larger than the old tags, so that a full disk stops the write part-way.
        const std::string artist(600, 'a');
        // A tag that cannot be read whole takes no edit either.
        ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Artist", artist.c_str()),
                  c.error == AUDIODEC_E_DAMAGED ? -1 : 0);
        const int fields = file.Store().FieldCount();
        EXPECT_EQ(ApeDecoderTagSave(&file.Store()), -1);
        EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), c.error);
        EXPECT_EQ(ApeDecoderTagGetFileState(&file.Store()), AUDIODEC_TAG_FILE_OLD);
        EXPECT_EQ(file.Bytes(), c.file);
        EXPECT_TRUE(file.Others().empty());
        EXPECT_EQ(file.Store().FieldCount(), fields);  // the edits stay for another try
        char value[8] = {};
        EXPECT_EQ(ApeDecoderGetTagField(nullptr, &file.Store(), u"Artist", value, 2), 0);
        // Once the fault is gone, the retry saves the same fields.
        if (c.error != AUDIODEC_E_DAMAGED) {
            system.Clear();
            system.RefuseWritingTo(nullptr);
            EXPECT_EQ(ApeDecoderTagSave(&file.Store()), 0);
            TagFile reopened(file.Bytes());
            EXPECT_EQ(reopened.Store().FieldCount(), fields);
            EXPECT_EQ(Value(reopened.Store().FieldAt(reopened.Store().FindField(u"Artist"))),
                      AsBytes(artist));
        }
    }
}

// The last call of a save, the folder's sync once the new tag is in place and the journal gone,
// fails: the save succeeded, and the folder is told apart; the next save clears it.
TEST(TagSaving, AFolderThatCannotBeSyncedAfterTheSaveIsToldApart) {
    const auto audio = Audio();
    TagFile file(Concat({audio, ApeTag({TextField("Artist", "old")})}));
    FaultyFileSystem system;
    system.FailAt(Call::FSync, 4, EIO);  // journal, folder, file, folder
    file.Store().SetFileSystemForTesting(&system);
    const std::string artist(600, 'a');
    ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Artist", artist.c_str()), 0);
    EXPECT_EQ(ApeDecoderTagSave(&file.Store()), 0);
    EXPECT_EQ(ApeDecoderTagGetFileState(&file.Store()), AUDIODEC_TAG_FILE_NEW);
    EXPECT_EQ(ApeDecoderTagGetFolderSyncError(&file.Store()), AUDIODEC_E_IO);
    EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), AUDIODEC_OK);
    EXPECT_EQ(file.Bytes(), Concat({audio, ApeTag({TextField("Artist", artist)})}));
    EXPECT_TRUE(file.Others().empty());
    system.Clear();
    ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Artist", "new"), 0);
    EXPECT_EQ(ApeDecoderTagSave(&file.Store()), 0);
    EXPECT_EQ(ApeDecoderTagGetFolderSyncError(&file.Store()), AUDIODEC_OK);
}

TEST(TagSaving, NamesAndKeys) {
    const auto bytes = Concat({Audio(), ApeTag({TextField("Artist", "A")}, {})});
    TagFile file(bytes);
    CAPETagStore& store = file.Store();
    // The host's setters take APE keys only.
    const char16_t* refused[] = {u"Caf\u00e9", u"Tab\there", u"Del\u007f", u"X", u"id3",
                                 u"TAG",       u"oggs",      u"MP+",       u""};
    for (const char16_t* name : refused) {
        EXPECT_EQ(ApeDecoderTagSetField(&store, name, "x"), -1);
        EXPECT_EQ(ApeDecoderTagGetError(&store), AUDIODEC_E_ARGUMENT);
        EXPECT_EQ(ApeDecoderTagSetFieldBytes(&store, name, "x", 1), AUDIODEC_E_ARGUMENT);
    }
    const std::u16string longest(255, u'k');
    EXPECT_EQ(ApeDecoderTagSetField(&store, longest.c_str(), "x"), 0);
    EXPECT_EQ(ApeDecoderTagSetField(&store, (longest + u"k").c_str(), "x"), -1);
    EXPECT_EQ(ApeDecoderTagSetField(&store, u"ID3v1 Comment", "x"), 0);
    EXPECT_EQ(ApeDecoderTagSetField(&store, u"OK", "x"), 0);
    EXPECT_EQ(store.FieldCount(), 4);
    // A name outside printable ASCII that got into the store otherwise is never written.
    ASSERT_EQ(store.StoreFieldBytes(u"Caf\u00e9", "x", 1, 0), 0);
    const auto before = file.Bytes();
    EXPECT_EQ(store.SaveToFile(), -1);
    EXPECT_EQ(store.LastError(), audiodec::ERR_BAD_ARGUMENT);
    EXPECT_EQ(file.Bytes(), before);
    // Removal takes any name the tag holds.
    EXPECT_EQ(ApeDecoderTagSetField(&store, u"Caf\u00e9", nullptr), 0);
    EXPECT_EQ(store.SaveToFile(), 0);
}

TEST(TagSaving, EmptyStoreRemovesTheTags) {
    const auto audio = Audio();
    TagFile file(Concat({audio, ApeTag({TextField("Artist", "A")}, {}), Id3v1Tag({})}));
    file.Store().DropAllFields();
    EXPECT_EQ(file.Store().SaveToFile(), 0);
    EXPECT_EQ(file.Bytes(), audio);
    EXPECT_EQ(file.Store().TagLength(), 0);
    EXPECT_FALSE(file.Store().FoundApeTag());
}

// Files whose new end would have "TAG" 128 bytes before it, which reads as an ID3v1 tag.
TEST(TagSaving, NeverEndsLikeAnId3v1Tag) {
    struct Case {
        const char* what;
        std::vector<uint8_t> audio;
        std::string value;
    };
    std::vector<uint8_t> trap = Audio();
    const std::string t = "TAG";
    std::copy(t.begin(), t.end(), trap.end() - 28);  // 128 before the end of a 100-byte tag
    const Case cases[] = {
        {"the header's own letters, in a 131-byte tag", Audio(), std::string(53, 'v')},
        {"audio bytes before a 100-byte tag", trap, std::string(22, 'v')},
        {"a value's letters", Audio(), std::string(101, 'v') + "TAG" + std::string(93, 'v')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagFile file(c.audio);
        ASSERT_EQ(file.Store().SetFieldText(u"Title", c.value.c_str(), true), 0);
        ASSERT_EQ(file.Store().SaveToFile(), 0);
        const auto saved = file.Bytes();
        EXPECT_EQ(Prefix(saved, c.audio.size()), c.audio);
        TagFile reread(saved);
        EXPECT_FALSE(reread.Store().FoundId3Tag());
        EXPECT_EQ(reread.Store().FieldCount(), 1);
        EXPECT_EQ(reread.Store().FindField(u"Title"), 0);
        EXPECT_EQ(static_cast<size_t>(reread.Store().TagLength()), saved.size() - c.audio.size());
    }
}

TEST(TagSaving, Id3v1FileRoundTrip) {
    const auto audio = Audio(5000);
    TagFile file(Concat({audio, Id3v1Tag({"Old", "Someone", "", "2001", "", 3, 17})}));
    ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Title", "Caf\xC3\xA9"), 0);
    ASSERT_EQ(ApeDecoderTagSave(&file.Store()), 0);
    const auto saved = file.Bytes();
    EXPECT_EQ(Prefix(saved, audio.size()), audio);
    file.Reopen();
    CAPETagStore& store = file.Store();
    EXPECT_FALSE(store.FoundId3Tag());
    EXPECT_EQ(store.ApeTagVersion(), 2000);
    EXPECT_EQ(static_cast<size_t>(store.TagLength()), saved.size() - audio.size());
    const std::pair<const char16_t*, std::string> fields[] = {{u"Artist", "Someone"},
                                                              {u"Title", "Caf\xC3\xA9"},
                                                              {u"Year", "2001"},
                                                              {u"Track", "3"},
                                                              {u"Genre", "Rock"}};
    for (const auto& [field, value] : fields) {
        char buffer[32];
        EXPECT_EQ(ApeDecoderGetTagField(nullptr, &store, field, buffer, sizeof buffer), 1);
        EXPECT_EQ(std::string(buffer), value);
    }
    EXPECT_EQ(store.FieldCount(), 5);
}

}  // namespace
