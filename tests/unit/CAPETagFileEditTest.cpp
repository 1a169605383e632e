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
#include "engine/ErrorCode.h"
#include "io/MemoryIO.h"
#include "support/ApeTagFixture.h"
#include "unit/FaultyFileSystem.h"
#include "unit/TagFileFixture.h"

namespace {

using audiodec::AudioBoundary;
using audiodec::MemoryIO;
using audiodec::TagFileState;
using namespace audiodec::test;

// Six fields chosen to show a lossy save: multibyte UTF-8, binary data with zero bytes, a
// read-only field, a list split by a zero byte, and flag bits 0x104. The list passes its length 3
// because the literal alone would end at the zero. Tests rely on the order, with Artist at index 0
// and Title at index 1.
std::vector<TagFieldDef> RichFields() {
    return {TextField("Artist", "Abba"),
            TextField("Title", "Caf\xC3\xA9 \xE2\x82\xAC"),
            {"Cover Art (Front)", {0x00, 0xFF, 0x10, 0x00, 0x7F}, 0x2},
            TextField("Locked", "keep", audiodec::ITEM_READ_ONLY),
            {"List", AsBytes(std::string("a\0b", 3)), 0},
            {"Odd Flags", AsBytes("x"), 0x100 | 0x4}};
}

// One removal must take every tag at the end, not just the last one. TagLength therefore counts
// the whole stack: two ID3v1 tags of 128 bytes each give 256.
TEST(TagRemoval, StackedTagsGoAllAtOnce) {
    const auto audio = PatternedAudio();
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
        // An arbitrary position other than the start or the end. The edit moves through the same
        // file, so the check for 17 below shows that the reader's place is put back.
        file.IO().Seek(17, audiodec::SEEK_FROM_START);
        EXPECT_EQ(file.Store().TagLength(), static_cast<int>(c.tags.size()));
        EXPECT_EQ(ApeDecoderTagRemove(&file.Store()), 0);
        EXPECT_EQ(file.Bytes(), audio);
        EXPECT_EQ(file.IO().GetPosition(), 17);
        // The case without a tag expects this state too, so it does not prove that bytes were cut.
        EXPECT_EQ(ApeDecoderTagGetFileState(&file.Store()), AUDIODEC_TAG_FILE_NEW);
        EXPECT_EQ(ApeDecoderTagRemove(&file.Store()), 0);  // nothing left: no change
        EXPECT_EQ(file.Bytes(), audio);
        EXPECT_TRUE(file.Others().empty());
    }
}

TEST(TagRemoval, FieldsStayInMemoryUnlessReread) {
    const auto audio = PatternedAudio();
    const auto bytes = Concat({audio, ApeTag({TextField("Artist", "Abba")})});
    TagFile file(bytes, false);  // removal must read the fields before they are gone
    EXPECT_EQ(file.Store().RemoveTagFromFile(false), 0);
    EXPECT_EQ(file.Bytes(), audio);
    char value[8] = {};
    // The field is found although its name is given in lower case, and 1 means that the value was
    // delivered. It can only come from memory now, as the file holds nothing but audio.
    EXPECT_EQ(ApeDecoderGetTagField(nullptr, &file.Store(), u"artist", value, sizeof value), 1);
    EXPECT_STREQ(value, "Abba");
    // Without a reread the store still reports the length of the tag it read, here the bytes just
    // cut off. Callers who need the new length pass true, as the second half does.
    EXPECT_EQ(file.Store().TagLength(), static_cast<int>(bytes.size() - audio.size()));

    TagFile again(bytes);
    EXPECT_EQ(again.Store().RemoveTagFromFile(true), 0);
    EXPECT_EQ(again.Store().FieldCount(), 0);
    EXPECT_EQ(again.Store().TagLength(), 0);
}

TEST(TagEditing, InputsWithoutAFileAreNotEdited) {
    const auto bytes = Concat({PatternedAudio(), HundredByteTag(true)});
    MemoryIO io(bytes);
    // A store over memory has no path to edit. Setting a field still works, since that touches
    // only the store, while saving and removing are refused and leave the buffer alone.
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
    const auto original = Concat({PatternedAudio(), HundredByteTag(true)});
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing. An ASSERT
        // inside one of them leaves only that lambda, not the test.
        void (*change)(TagFile& file);
    };
    const Case cases[] = {
        {"renamed over",
         [](TagFile& f) {
             // The replacement holds the same bytes as the original, so comparing size or content
             // would not notice it. Only the identity of the file behind the path gives it away.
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
            // Taken after the change, because a refused edit must leave the other writer's version
            // in place and not bring back the original.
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
    // A flock lock belongs to the open file description, so a second fopen in this process
    // conflicts with the store just as another process would. A busy file reports the same error
    // as a changed one.
    FILE* other = std::fopen(file.Path().c_str(), "rb");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(flock(fileno(other), LOCK_EX), 0);
    ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Artist", "x"), 0);
    EXPECT_EQ(ApeDecoderTagSave(&file.Store()), -1);
    EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), AUDIODEC_E_CHANGED);
    EXPECT_EQ(file.Bytes(), original);
    // Closing the only descriptor of this description drops the lock. The save that follows sets
    // no field again, so it also shows that the refused edit was kept.
    std::fclose(other);
    EXPECT_EQ(ApeDecoderTagSave(&file.Store()), 0);  // the lock is gone, the file as it was
}

TEST(TagSaving, WritesTheStoreByteForByte) {
    const auto audio = PatternedAudio();
    // Both tags: the APE tag's fields are what reading shows and saving writes.
    TagFile file(Concat({audio, ApeTag(RichFields(), {}), Id3v1Tag({"T", "", "", "", "", 0, 0})}));
    CAPETagStore& store = file.Store();
    EXPECT_TRUE(store.FoundApeTag());
    EXPECT_TRUE(store.FoundId3Tag());
    // Kind 2 is expected with both tags present. The field count that follows equals the APE tag's
    // alone, so the ID3v1 title adds nothing.
    EXPECT_EQ(ApeDecoderTagGetKind(&store), 2);
    ASSERT_EQ(store.FieldCount(), static_cast<int>(RichFields().size()));
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"Title", "New"), 0);
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"Year", "1999"), 0);
    file.IO().Seek(33, audiodec::SEEK_FROM_START);

    ASSERT_EQ(ApeDecoderTagSave(&store), 0);

    // A replaced field keeps its place, so Title stays at index 1, and a new one goes to the end.
    // The expected tag is built by the fixture and not by the store, which makes the byte
    // comparison an independent check of the layout.
    std::vector<TagFieldDef> expected = RichFields();
    expected[1] = TextField("Title", "New");
    expected.push_back(TextField("Year", "1999"));
    const auto expectedTag = ApeTag(expected, {});
    EXPECT_EQ(file.Bytes(), Concat({audio, expectedTag}));
    EXPECT_EQ(file.IO().GetPosition(), 33);
    EXPECT_EQ(store.TagLength(), static_cast<int>(expectedTag.size()));
    EXPECT_TRUE(store.FoundApeTag());
    // The save replaces the whole stack with one APE tag, so the ID3v1 tag is gone from the file
    // and from what the store reports.
    EXPECT_FALSE(store.FoundId3Tag());
    EXPECT_EQ(store.ApeTagVersion(), 2000);
    EXPECT_EQ(store.FieldCount(), static_cast<int>(expected.size()));
    EXPECT_TRUE(file.Others().empty());
}

TEST(TagSaving, SaveAndReopenKeepsEveryField) {
    const auto audio = PatternedAudio();
    TagFile file(Concat({audio, ApeTag(RichFields(), {})}));
    CAPETagStore& store = file.Store();
    // Names match without regard to case, so this replaces Artist at index 0 instead of adding a
    // field. The new spelling is kept, as the check on the name at the end shows.
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"artist", "ABBA"), 0);
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"Album", "Gold"), 0);
    ASSERT_EQ(ApeDecoderTagSave(&store), 0);
    // A second save through the same store: its own edit is no change by someone else.
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"Album", "Platinum"), 0);
    ASSERT_EQ(ApeDecoderTagSave(&store), 0);
    EXPECT_EQ(PrefixOf(file.Bytes(), audio.size()), audio);

    // Opened as a separate file with a store of its own, so the comparison sees only what was
    // written and nothing the first store remembers.
    TagFile reopened(file.Bytes());
    ASSERT_EQ(reopened.Store().FieldCount(), store.FieldCount());
    // Six fields from RichFields plus Album. The fixed number is needed because the two stores
    // could agree on a wrong count.
    ASSERT_EQ(reopened.Store().FieldCount(), 7);
    for (int i = 0; i < store.FieldCount(); ++i) {
        const audiodec::CAPETagItem* a = store.FieldAt(i);
        const audiodec::CAPETagItem* b = reopened.Store().FieldAt(i);
        EXPECT_EQ(a->Name(), b->Name()) << i;
        EXPECT_EQ(a->Flags(), b->Flags()) << i;
        EXPECT_EQ(ValueOf(a), ValueOf(b)) << i;
    }
    EXPECT_EQ(reopened.Store().FieldAt(0)->Name(), u"artist");
    EXPECT_EQ(ValueOf(reopened.Store().FieldAt(6)), AsBytes("Platinum"));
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
    // In the first case E9 and EF each become two bytes, so 9 bytes grow to 11, and the zero
    // between the list's values stays. In the second, B6 in ISO-8859-5 is U+0416, which is D0 96
    // in UTF-8.
    for (const Case& c : cases) {
        TagFile file(Concat(
            {PatternedAudio(), ApeTag({TextField("Title", c.stored), {"Bin", {0xE9}, 0x2}}, v1)}));
        audiodec::CodePageName page;
        ASSERT_TRUE(page.Set(c.codePage));
        file.Store().SetCodePage(page);
        ASSERT_EQ(file.Store().SaveToFile(), 0);
        EXPECT_EQ(file.Store().ApeTagVersion(), 2000);
        // The store's own copy has to be UTF-8 right after the save, before any reread. The same
        // check after Reopen covers the bytes in the file.
        EXPECT_EQ(ValueOf(file.Store().FieldAt(0)), AsBytes(c.saved));
        EXPECT_EQ(ValueOf(file.Store().FieldAt(1)),
                  std::vector<uint8_t>{0xE9});  // binary is not text
        file.Reopen();
        EXPECT_EQ(ValueOf(file.Store().FieldAt(0)), AsBytes(c.saved));
    }
}

// A failure before the new tag is complete leaves the file as it was, the store as it was, the
// cause named and nothing beside the file.
TEST(TagSaving, FailuresLeaveTheFileAsItWas) {
    const auto audio = PatternedAudio();
    const auto original = Concat({audio, ApeTag(RichFields(), {}), Id3v1Tag({})});
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        void (*arrange)(FaultyFileSystem& system, const std::string& path);
        // Empty braces mean that nothing is known about the audio's end. The last case puts the
        // end 10 bytes into the tags, so they would begin inside the audio.
        AudioBoundary boundary;
        int error;
    };
    const auto noFault = [](FaultyFileSystem&, const std::string&) {};
    // The numbers given to FailAt pick the step that fails. The first PWrite belongs to the
    // journal and the fourth to the new tag; the third FSync is the file's own, after those of the
    // journal and the folder.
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
        // Passing false puts off reading until the faulty file system and the boundary are in
        // place. Setting the field below is then the first call that needs the tag.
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
        // Counted after the edit, so the later comparisons show that a failed save neither drops
        // nor repeats a field.
        const int fields = file.Store().FieldCount();
        EXPECT_EQ(ApeDecoderTagSave(&file.Store()), -1);
        EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), c.error);
        EXPECT_EQ(ApeDecoderTagGetFileState(&file.Store()), AUDIODEC_TAG_FILE_OLD);
        EXPECT_EQ(file.Bytes(), c.file);
        EXPECT_TRUE(file.Others().empty());
        EXPECT_EQ(file.Store().FieldCount(), fields);  // the edits stay for another try
        char value[8] = {};
        // The size passed is 2, which cannot hold 600 letters, and a damaged tag offers no field,
        // so 0 is right for both kinds of case.
        EXPECT_EQ(ApeDecoderGetTagField(nullptr, &file.Store(), u"Artist", value, 2), 0);
        // Once the fault is gone, the retry saves the same fields.
        if (c.error != AUDIODEC_E_DAMAGED) {
            // The counted faults and the refused path are lifted separately. The retry does not
            // set Artist again, so it succeeds only if the failed save left the edit in the store.
            system.Clear();
            system.RefuseWritingTo(nullptr);
            EXPECT_EQ(ApeDecoderTagSave(&file.Store()), 0);
            TagFile reopened(file.Bytes());
            EXPECT_EQ(reopened.Store().FieldCount(), fields);
            EXPECT_EQ(ValueOf(reopened.Store().FieldAt(reopened.Store().FindField(u"Artist"))),
                      AsBytes(artist));
        }
    }
}

// The last call of a save, the folder's sync once the new tag is in place and the journal gone,
// fails: the save succeeded, and the folder is told apart; the next save clears it.
TEST(TagSaving, AFolderThatCannotBeSyncedAfterTheSaveIsToldApart) {
    const auto audio = PatternedAudio();
    TagFile file(Concat({audio, ApeTag({TextField("Artist", "old")})}));
    FaultyFileSystem system;
    system.FailAt(Call::FSync, 4, EIO);  // journal, folder, file, folder
    file.Store().SetFileSystemForTesting(&system);
    const std::string artist(600, 'a');
    ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Artist", artist.c_str()), 0);
    // The new tag is complete by the time the folder's sync fails, so the result is 0 and the
    // state is new. The fault shows only through the folder sync getter, and a caller who checks
    // just the result will miss it.
    EXPECT_EQ(ApeDecoderTagSave(&file.Store()), 0);
    EXPECT_EQ(ApeDecoderTagGetFileState(&file.Store()), AUDIODEC_TAG_FILE_NEW);
    EXPECT_EQ(ApeDecoderTagGetFolderSyncError(&file.Store()), AUDIODEC_E_IO);
    EXPECT_EQ(ApeDecoderTagGetError(&file.Store()), AUDIODEC_OK);
    EXPECT_EQ(file.Bytes(), Concat({audio, ApeTag({TextField("Artist", artist)})}));
    EXPECT_TRUE(file.Others().empty());
    system.Clear();
    ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Artist", "new"), 0);
    EXPECT_EQ(ApeDecoderTagSave(&file.Store()), 0);
    // The value describes the latest save only, so a caller has to ask before saving again.
    EXPECT_EQ(ApeDecoderTagGetFolderSyncError(&file.Store()), AUDIODEC_OK);
}

TEST(TagSaving, NamesAndKeys) {
    const auto bytes = Concat({PatternedAudio(), ApeTag({TextField("Artist", "A")}, {})});
    TagFile file(bytes);
    CAPETagStore& store = file.Store();
    // The host's setters take APE keys only.
    const char16_t* refused[] = {u"Caf\u00e9", u"Tab\there", u"Del\u007f", u"X", u"id3",
                                 u"TAG",       u"oggs",      u"MP+",       u""};
    // Reserved names are refused in any case, as id3 and oggs show, and a name needs at least two
    // characters. The text setter returns -1 and keeps the cause for ApeDecoderTagGetError, while
    // the bytes setter returns the cause itself.
    for (const char16_t* name : refused) {
        EXPECT_EQ(ApeDecoderTagSetField(&store, name, "x"), -1);
        EXPECT_EQ(ApeDecoderTagGetError(&store), AUDIODEC_E_ARGUMENT);
        EXPECT_EQ(ApeDecoderTagSetFieldBytes(&store, name, "x", 1), AUDIODEC_E_ARGUMENT);
    }
    // 255 characters are the most a key may have; one more is refused.
    const std::u16string longest(255, u'k');
    EXPECT_EQ(ApeDecoderTagSetField(&store, longest.c_str(), "x"), 0);
    EXPECT_EQ(ApeDecoderTagSetField(&store, (longest + u"k").c_str(), "x"), -1);
    // Reserved words count only as whole names, so a key that merely begins with ID3 is accepted.
    EXPECT_EQ(ApeDecoderTagSetField(&store, u"ID3v1 Comment", "x"), 0);
    EXPECT_EQ(ApeDecoderTagSetField(&store, u"OK", "x"), 0);
    // Artist, the longest key, ID3v1 Comment and OK. None of the refused names left a field
    // behind.
    EXPECT_EQ(store.FieldCount(), 4);
    // A name outside printable ASCII that got into the store otherwise is never written.
    ASSERT_EQ(store.StoreFieldBytes(u"Caf\u00e9", "x", 1, 0), 0);
    const auto before = file.Bytes();
    // One bad name fails the whole save instead of being left out, and the file is not touched.
    EXPECT_EQ(store.SaveToFile(), -1);
    EXPECT_EQ(store.LastError(), audiodec::ERR_BAD_ARGUMENT);
    EXPECT_EQ(file.Bytes(), before);
    // Removal takes any name the tag holds.
    EXPECT_EQ(ApeDecoderTagSetField(&store, u"Caf\u00e9", nullptr), 0);
    // With the bad name gone, the same store can be saved again.
    EXPECT_EQ(store.SaveToFile(), 0);
}

TEST(TagSaving, EmptyStoreRemovesTheTags) {
    const auto audio = PatternedAudio();
    TagFile file(Concat({audio, ApeTag({TextField("Artist", "A")}, {}), Id3v1Tag({})}));
    // Saving a store without fields does not write an empty APE tag. It cuts both old tags and
    // leaves just the audio.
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
    std::vector<uint8_t> trap = PatternedAudio();
    const std::string t = "TAG";
    std::copy(t.begin(), t.end(), trap.end() - 28);  // 128 before the end of a 100-byte tag
    // A tag here takes 32 + 8 + 5 + 1 + value + 32 bytes. A value of 53 gives 131, so 128 before
    // the end is offset 3 of APETAGEX, which reads TAG. A value of 22 gives 100, which reaches 28
    // bytes into the audio. In the last case 3 letters, 93 more and the 32-byte footer make 128.
    const Case cases[] = {
        {"the header's own letters, in a 131-byte tag", PatternedAudio(), std::string(53, 'v')},
        {"audio bytes before a 100-byte tag", trap, std::string(22, 'v')},
        {"a value's letters", PatternedAudio(),
         std::string(101, 'v') + "TAG" + std::string(93, 'v')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagFile file(c.audio);
        ASSERT_EQ(file.Store().SetFieldText(u"Title", c.value.c_str(), true), 0);
        ASSERT_EQ(file.Store().SaveToFile(), 0);
        const auto saved = file.Bytes();
        EXPECT_EQ(PrefixOf(saved, c.audio.size()), c.audio);
        TagFile reread(saved);
        EXPECT_FALSE(reread.Store().FoundId3Tag());
        EXPECT_EQ(reread.Store().FieldCount(), 1);
        EXPECT_EQ(reread.Store().FindField(u"Title"), 0);
        // The length is compared with how much the file grew, not with a computed size. However
        // the store avoids the pattern, every added byte must count as tag, and the field count of
        // 1 means nothing extra may show as a field.
        EXPECT_EQ(static_cast<size_t>(reread.Store().TagLength()), saved.size() - c.audio.size());
    }
}

TEST(TagSaving, Id3v1FileRoundTrip) {
    const auto audio = PatternedAudio(5000);
    // Album and comment are empty and give no field. Track 3 reads as text, and genre 17 is Rock
    // in the ID3v1 list.
    TagFile file(Concat({audio, Id3v1Tag({"Old", "Someone", "", "2001", "", 3, 17})}));
    ASSERT_EQ(ApeDecoderTagSetField(&file.Store(), u"Title", "Caf\xC3\xA9"), 0);
    ASSERT_EQ(ApeDecoderTagSave(&file.Store()), 0);
    const auto saved = file.Bytes();
    EXPECT_EQ(PrefixOf(saved, audio.size()), audio);
    // The reopened store sees an APE tag only, so the values checked below were carried over from
    // the ID3v1 tag by the save.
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
    // Together with the five lookups, this shows that the empty album and comment did not turn
    // into empty fields.
    EXPECT_EQ(store.FieldCount(), 5);
}

}  // namespace
