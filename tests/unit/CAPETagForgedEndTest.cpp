// Ends of files that look like tags and are not, or are tags that look like something else:
// footers whose tag would begin before the file or inside the audio or cannot be read whole,
// and APE tags with "TAG" where an ID3v1 tag would begin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"
#include "io/ErrorCodes.h"
#include "support/ApeTagFixture.h"
#include "unit/TagFileFixture.h"

namespace {

using audiodec::AudioBoundary;
using namespace audiodec::test;

// The tag with the 32-bit value at offset at (from the end when negative) replaced.
std::vector<uint8_t> Patched(std::vector<uint8_t> tag, int at, uint32_t value) {
    const size_t offset = at < 0 ? tag.size() - static_cast<size_t>(-at) : static_cast<size_t>(at);
    for (size_t i = 0; i < 4; ++i) {
        tag[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return tag;
}

// A damaged tag: none read, and neither a field set nor the file edited.
void ExpectEveryEditRefused(TagFile& file) {
    CAPETagStore* store = &file.Store();
    EXPECT_TRUE(store->DamagedTagFound());
    EXPECT_FALSE(store->FoundApeTag());
    EXPECT_FALSE(store->FoundId3Tag());
    EXPECT_EQ(store->FieldCount(), 0);
    EXPECT_EQ(store->LastError(), audiodec::ERR_DAMAGED);
    EXPECT_EQ(ApeDecoderTagGetError(store), AUDIODEC_E_DAMAGED);
    EXPECT_EQ(ApeDecoderTagIsDamaged(store), 1);
    EXPECT_EQ(ApeDecoderTagGetKind(store), 0);
    EXPECT_EQ(ApeDecoderTagSetField(store, u"Artist", "x"), -1);
    EXPECT_EQ(ApeDecoderTagGetError(store), AUDIODEC_E_DAMAGED);
    EXPECT_EQ(ApeDecoderTagSetFieldBytes(store, u"Artist", "x", 1), AUDIODEC_E_DAMAGED);
    EXPECT_EQ(ApeDecoderTagSetFieldText(store, u"Artist", "x", 1), AUDIODEC_E_DAMAGED);
    EXPECT_EQ(store->FieldCount(), 0);
    EXPECT_EQ(ApeDecoderTagSave(store), -1);
    EXPECT_EQ(ApeDecoderTagGetError(store), AUDIODEC_E_DAMAGED);
    EXPECT_EQ(ApeDecoderTagRemove(store), -1);
}

// Footers whose tag would start before the file or inside the audio, or that cannot be read
// whole: nothing may be cut or set, and reading takes them for no tag. Their removal on request
// cuts from the start they claim, only where that lies past the known end of the audio.
TEST(TagRemoval, ForgedFootersCutNothing) {
    const auto audio = PatternedAudio(400);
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
        EXPECT_EQ(PrefixOf(file.Bytes(), c.sizeAfter), PrefixOf(c.file, c.sizeAfter));
        if (c.result != 0) {
            ExpectEveryEditRefused(file);
            EXPECT_EQ(file.Bytes(), c.file);
        }
        // Removal on request: exactly the bytes claimed, or nothing.
        const int forced = ApeDecoderTagRemoveDamaged(&file.Store());
        EXPECT_EQ(file.Bytes().size(), c.sizeAfterForced);
        EXPECT_EQ(PrefixOf(file.Bytes(), c.sizeAfterForced), PrefixOf(c.file, c.sizeAfterForced));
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
    const auto audio = PatternedAudio(400);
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
        const std::vector<uint8_t> value = ValueOf(store.FieldAt(0));
        EXPECT_EQ(store.FieldAt(0)->Name(), name);

        // A field added keeps the one that was there.
        ASSERT_EQ(ApeDecoderTagSetField(&store, u"Artist", "Me"), 0);
        ASSERT_EQ(ApeDecoderTagSave(&store), 0);
        TagFile saved(tagged.Bytes());
        EXPECT_EQ(ValueOf(saved.Store().FieldAt(saved.Store().FindField(name.c_str()))), value);
        EXPECT_EQ(saved.Store().FindField(u"Artist"), 1);

        // Removal leaves the audio and nothing of the tag.
        TagFile removed(file);
        ASSERT_EQ(ApeDecoderTagRemove(&removed.Store()), 0);
        EXPECT_EQ(removed.Bytes(), audio);
    }
}

// A tag that the reader cannot read whole is damaged: no field of it (nor of an ID3v1 tag
// behind it) is offered, and nothing can be set, so that no save can write over what was not
// read.
TEST(ApeReading, TagsThatCannotBeReadWholeAreDamaged) {
    const std::vector<TagFieldDef> three = {TextField("First", "1"), TextField("Second", "22"),
                                            TextField("Third", "3")};
    // Header and footer alike, so that only the fields show it.
    auto withCount = [&](uint32_t count) {
        ApeTagOptions options;
        options.itemCount = static_cast<int32_t>(count);
        return ApeTag(three, options);
    };
    // The second field's value length (after the header and the first field).
    auto overrun = [&](uint32_t length) { return Patched(ApeTag(three), 32 + 15, length); };
    auto headerPatched = [&](int at, uint32_t value) { return Patched(ApeTag(three), at, value); };
    std::vector<TagFieldDef> many;
    for (int i = 0; i < 258; ++i) {
        many.push_back(TextField("F" + std::to_string(i), std::to_string(i)));
    }
    ApeTagOptions footerOnly;
    footerOnly.withHeader = false;
    struct Case {
        const char* what;
        std::vector<uint8_t> tags;
    };
    const Case cases[] = {
        {"item count 0xFFFFFFFF", withCount(0xFFFFFFFFu)},
        {"item count 65537", withCount(65537)},
        {"more items counted than present", withCount(65536)},
        {"more items counted than present, no header",
         [&] {
             ApeTagOptions options = footerOnly;
             options.itemCount = 4;
             return ApeTag(three, options);
         }()},
        {"a value reaching into the footer", overrun(2 + 32)},
        {"a value far past everything", overrun(0xFF0000FFu)},
        {"a header of another size", headerPatched(12, 79 + 1)},  // 47 bytes of fields
        {"a header of another item count", headerPatched(16, 4)},
        {"a header that is no header", headerPatched(0, 0x41424344u)},
        {"a name with 0x7F", ApeTag({TextField("First", "1"), TextField("Ba\x7F", "x")})},
        {"a name with 0xE9", ApeTag({TextField("First", "1"), TextField("B\xE9", "x")})},
        {"a name with 0x1F", ApeTag({TextField("First", "1"), TextField("B\x1F", "x")})},
        {"a read-only field given again",
         ApeTag({TextField("Artist", "one", audiodec::ITEM_READ_ONLY), TextField("artist", "two"),
                 TextField("Year", "1")})},
        {"more fields than the table holds", ApeTag(many)},
        {"version 2001",
         [&] {
             ApeTagOptions options;
             options.version = 2001;
             return ApeTag(three, options);
         }()},
        {"a field area over 16 MiB",
         [&] {
             ApeTagOptions options;
             options.tagSize = 16777216 + 33;
             return ApeTag(three, options);
         }()},
        {"an ID3v1 tag behind a damaged footer",
         Concat({withCount(0xFFFFFFFFu), Id3v1Tag({"t", "", "", "", "", 0, 255})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagFile file(Concat({PatternedAudio(300), c.tags}));
        CAPETagStore& store = file.Store();
        EXPECT_TRUE(store.DamagedTagFound());
        EXPECT_FALSE(store.FoundApeTag());
        EXPECT_FALSE(store.FoundId3Tag());
        EXPECT_EQ(store.FieldCount(), 0);
        EXPECT_EQ(store.StoreFieldBytes(u"Title", "x", 1, 0), -1);
        EXPECT_EQ(store.SetHostText(u"Title", "x"), audiodec::ERR_DAMAGED);
        EXPECT_EQ(store.SetHostBinary(u"Title", "x", 1), audiodec::ERR_DAMAGED);
        EXPECT_EQ(store.SetHostTextValues(u"Title", "x", 1), audiodec::ERR_DAMAGED);
        EXPECT_EQ(store.FieldCount(), 0);
    }
}

}  // namespace
