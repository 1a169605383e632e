#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"
#include "io/CMemoryIO.h"
#include "io/CWinFileIO.h"
#include "io/ErrorCodes.h"
#include "support/ApeTagFixture.h"
#include "support/TempDir.h"

namespace {

using audiodec::CMemoryIO;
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
        CMemoryIO io(Concat({audio, c.tags}));
        CAPETagStore store(&io, true);
        io.Seek(17, audiodec::SEEK_FROM_START);
        EXPECT_EQ(ApeDecoderTagRemove(&store), 0) << c.what;
        EXPECT_EQ(io.Bytes(), audio) << c.what;
        EXPECT_EQ(io.GetPosition(), 17) << c.what;
        EXPECT_EQ(ApeDecoderTagRemove(&store), 0) << c.what;  // nothing left: no change
        EXPECT_EQ(io.Bytes(), audio) << c.what;
    }
}

TEST(TagRemoval, FieldsStayInMemoryUnlessReread) {
    const auto audio = Audio();
    const auto file = Concat({audio, ApeTag({TextField("Artist", "Abba")})});
    CMemoryIO io(file);
    CAPETagStore store(&io, false);  // removal must read the fields before they are gone
    EXPECT_EQ(store.RemoveTagFromFile(false), 0);
    EXPECT_EQ(io.Bytes(), audio);
    char value[8] = {};
    EXPECT_EQ(ApeDecoderGetTagField(nullptr, &store, u"artist", value, sizeof value), 1);
    EXPECT_STREQ(value, "Abba");
    EXPECT_EQ(store.TagLength(), static_cast<int>(file.size() - audio.size()));

    CMemoryIO io2(file);
    CAPETagStore store2(&io2, true);
    EXPECT_EQ(store2.RemoveTagFromFile(true), 0);
    EXPECT_EQ(store2.FieldCount(), 0);
    EXPECT_EQ(store2.TagLength(), 0);
}

TEST(TagRemoval, ReadOnlyFileIsLeftAlone) {
    const auto file = Concat({Audio(), HundredByteTag(true), Id3v1Tag({})});
    CMemoryIO io(file, true);
    CAPETagStore store(&io, true);
    io.Seek(5, audiodec::SEEK_FROM_START);
    EXPECT_EQ(ApeDecoderTagRemove(&store), -1);
    EXPECT_EQ(io.Bytes(), file);
    EXPECT_EQ(io.GetPosition(), 5);
    EXPECT_GE(store.FindField(u"Genre"), 0);
}

// Footers whose tag would start before the file or inside the frames: nothing may be cut.
TEST(TagRemoval, ForgedFootersCutNothing) {
    const auto audio = Audio(400);
    const int32_t bound = 300;  // the last frame starts here
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int32_t bound;
        int result;
        size_t sizeAfter;
    };
    const std::vector<Case> cases = {
        {"before the file", Concat({audio, ForgedFooter(1000)}), -1, -1, 432},
        {"before the file via header", Concat({audio, ForgedFooter(420, true)}), -1, -1, 432},
        {"exactly the whole file", Concat({audio, ForgedFooter(432)}), -1, 0, 0},
        {"into the last frame", Concat({audio, ForgedFooter(150)}), bound, -1, 432},
        {"onto the last frame's start", Concat({audio, ForgedFooter(132)}), bound, -1, 432},
        {"just after it", Concat({audio, ForgedFooter(131)}), bound, 0, 301},
        {"forged APE under an ID3v1", Concat({audio, ForgedFooter(1000), Id3v1Tag({})}), bound, -1,
         560},
        {"ID3v1 inside the frames", Concat({Prefix(audio, 100), Id3v1Tag({})}), 150, -1, 228},
    };
    for (const Case& c : cases) {
        CMemoryIO io(c.file);
        CAPETagStore store(&io, true);
        if (c.bound >= 0) {
            store.SetAudioEndBound(c.bound);
        }
        EXPECT_EQ(store.RemoveTagFromFile(false), c.result) << c.what;
        EXPECT_EQ(io.Bytes().size(), c.sizeAfter) << c.what;
        EXPECT_EQ(Prefix(io.Bytes(), c.sizeAfter), Prefix(c.file, c.sizeAfter)) << c.what;
    }
}

// A file that cannot grow past a size, like one on a full disk; or whose writes all fail.
class LimitedIO : public CMemoryIO {
  public:
    LimitedIO(std::vector<uint8_t> bytes, uint32_t maxSize)
        : CMemoryIO(std::move(bytes)), maxSize_(maxSize) {}
    int Write(const void* buffer, uint32_t count, uint32_t* written) override {
        const uint32_t position = static_cast<uint32_t>(GetPosition());
        if (position >= maxSize_) {
            *written = 0;
            return audiodec::ERR_WRITE_FAILED;
        }
        if (count <= maxSize_ - position) {
            return CMemoryIO::Write(buffer, count, written);
        }
        CMemoryIO::Write(buffer, maxSize_ - position, written);
        return audiodec::ERR_WRITE_FAILED;
    }

  private:
    uint32_t maxSize_;
};

std::vector<TagFieldDef> RichFields() {
    return {TextField("Artist", "Abba"),
            TextField("Title", "Caf\xC3\xA9 \xE2\x82\xAC"),
            {"Cover Art (Front)", {0x00, 0xFF, 0x10, 0x00, 0x7F}, 0x2},
            TextField("Locked", "keep", audiodec::ITEM_READ_ONLY),
            {"List", AsBytes(std::string("a\0b", 3)), 0},
            {"Odd Flags", AsBytes("x"), 0x100 | 0x4}};
}

TEST(TagSaving, WritesTheStoreByteForByte) {
    const auto audio = Audio();
    CMemoryIO io(Concat({audio, ApeTag(RichFields(), {}), Id3v1Tag({"T", "", "", "", "", 0, 0})}));
    CAPETagStore store(&io, true);  // reads the ID3v1 tag: its fields are what gets saved
    const int before = store.FieldCount();
    for (const TagFieldDef& f : RichFields()) {
        const std::u16string name(f.name.begin(), f.name.end());
        ASSERT_EQ(store.StoreFieldBytes(name.c_str(), f.value.data(),
                                        static_cast<int32_t>(f.value.size()), f.flags),
                  0);
    }
    ASSERT_EQ(store.StoreFieldBytes(u"Title", "New", 3, 0), 0);  // replaces ID3v1's Title
    io.Seek(33, audiodec::SEEK_FROM_START);

    ASSERT_EQ(ApeDecoderTagSave(&store), 0);

    // The expected tag, built independently: the ID3v1 fields, then the new ones.
    std::vector<TagFieldDef> expected = {TextField("Title", "New"), TextField("Track", "0"),
                                         TextField("Genre", "Blues")};
    ASSERT_EQ(before, 3);
    for (const TagFieldDef& f : RichFields()) {
        if (f.name != "Title") {
            expected.push_back(f);
        }
    }
    const auto expectedTag = ApeTag(expected, {});
    EXPECT_EQ(io.Bytes(), Concat({audio, expectedTag}));
    EXPECT_EQ(io.GetPosition(), 33);
    EXPECT_EQ(store.TagLength(), static_cast<int>(expectedTag.size()));
    EXPECT_TRUE(store.FoundApeTag());
    EXPECT_EQ(store.ApeTagVersion(), 2000);
    EXPECT_EQ(store.FieldCount(), static_cast<int>(expected.size()));
}

TEST(TagSaving, SaveAndReopenKeepsEveryField) {
    const auto audio = Audio();
    CMemoryIO io(Concat({audio, ApeTag(RichFields(), {})}));
    CAPETagStore store(&io, true);
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"artist", "ABBA"), 0);
    ASSERT_EQ(ApeDecoderTagSetField(&store, u"Album", "Gold"), 0);
    ASSERT_EQ(ApeDecoderTagSave(&store), 0);
    EXPECT_EQ(Prefix(io.Bytes(), audio.size()), audio);

    CMemoryIO reopenedIO(io.Bytes());
    CAPETagStore reopened(&reopenedIO, true);
    ASSERT_EQ(reopened.FieldCount(), store.FieldCount());
    ASSERT_EQ(reopened.FieldCount(), 7);
    for (int i = 0; i < store.FieldCount(); ++i) {
        const audiodec::CAPETagItem* a = store.FieldAt(i);
        const audiodec::CAPETagItem* b = reopened.FieldAt(i);
        EXPECT_EQ(a->Name(), b->Name()) << i;
        EXPECT_EQ(a->Flags(), b->Flags()) << i;
        EXPECT_EQ(std::vector<uint8_t>(a->Value(), a->Value() + a->ValueLength()),
                  std::vector<uint8_t>(b->Value(), b->Value() + b->ValueLength()))
            << i;
    }
    EXPECT_EQ(reopened.FieldAt(0)->Name(), u"artist");
}

TEST(TagSaving, CodePageTextBecomesUtf8) {
    ApeTagOptions v1;
    v1.version = 1000;
    CMemoryIO io(Concat({Audio(), ApeTag({TextField("Title", std::string("Caf\xE9\0na\xEFve", 9)),
                                          {"Bin", {0xE9}, 0x2}},
                                         v1)}));
    CAPETagStore store(&io, true);
    ASSERT_EQ(store.SaveToFile(), 0);
    EXPECT_EQ(store.ApeTagVersion(), 2000);
    const audiodec::CAPETagItem* title = store.FieldAt(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(title->Value()),
                          static_cast<size_t>(title->ValueLength())),
              std::string("Caf\xC3\xA9\0na\xC3\xAFve", 11));
    EXPECT_EQ(store.FieldAt(1)->ValueLength(), 1);  // binary bytes are not text
    EXPECT_EQ(store.FieldAt(1)->Value()[0], 0xE9);
}

TEST(TagSaving, FailuresLeaveTheFileAsItWas) {
    const auto audio = Audio();
    const auto file = Concat({audio, ApeTag(RichFields(), {}), Id3v1Tag({})});
    struct Case {
        const char* what;
        std::unique_ptr<CMemoryIO> io;
        int32_t bound;
    };
    std::vector<Case> cases;
    cases.push_back({"read-only", std::make_unique<CMemoryIO>(file, true), -1});
    const auto size = static_cast<uint32_t>(file.size());
    cases.push_back({"disk full part-way", std::make_unique<LimitedIO>(file, size + 20), -1});
    cases.push_back({"every write fails", std::make_unique<LimitedIO>(file, 0), -1});
    cases.push_back(
        {"forged footer", std::make_unique<CMemoryIO>(Concat({audio, ForgedFooter(900)})), -1});
    cases.push_back({"tags reach the last frame", std::make_unique<CMemoryIO>(file),
                     static_cast<int32_t>(audio.size() + 10)});
    for (Case& c : cases) {
        const std::vector<uint8_t> original = c.io->Bytes();
        CAPETagStore store(c.io.get(), true);
        if (c.bound >= 0) {
            store.SetAudioEndBound(c.bound);
        }
        // Larger than the old tags, so that a full disk stops the write part-way.
        const std::string artist(600, 'a');
        ASSERT_EQ(store.SetFieldText(u"Artist", artist.c_str(), true), 0) << c.what;
        const int fields = store.FieldCount();
        EXPECT_EQ(ApeDecoderTagSave(&store), -1) << c.what;
        EXPECT_EQ(c.io->Bytes(), original) << c.what;
        EXPECT_EQ(store.FieldCount(), fields) << c.what;  // the edits stay for another try
    }
}

TEST(TagSaving, UnwritableNamesAreRefused) {
    const auto file = Concat({Audio(), ApeTag({TextField("Artist", "A")}, {})});
    const char16_t* names[] = {u"Caf\u00e9", u"Tab\there", u"Del\u007f"};
    for (const char16_t* name : names) {
        CMemoryIO io(file);
        CAPETagStore store(&io, true);
        ASSERT_EQ(store.SetFieldText(name, "x", true), 0);
        EXPECT_EQ(store.SaveToFile(), -1);
        EXPECT_EQ(io.Bytes(), file);
    }
}

TEST(TagSaving, EmptyStoreRemovesTheTags) {
    const auto audio = Audio();
    CMemoryIO io(Concat({audio, ApeTag({TextField("Artist", "A")}, {}), Id3v1Tag({})}));
    CAPETagStore store(&io, true);
    store.DropAllFields();
    EXPECT_EQ(store.SaveToFile(), 0);
    EXPECT_EQ(io.Bytes(), audio);
    EXPECT_EQ(store.TagLength(), 0);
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
        CMemoryIO io(c.audio);
        CAPETagStore store(&io, true);
        ASSERT_EQ(store.SetFieldText(u"Title", c.value.c_str(), true), 0);
        ASSERT_EQ(store.SaveToFile(), 0) << c.what;
        EXPECT_EQ(Prefix(io.Bytes(), c.audio.size()), c.audio) << c.what;
        CMemoryIO copy(io.Bytes());
        CAPETagStore reread(&copy, true);
        EXPECT_FALSE(reread.FoundId3Tag()) << c.what;
        EXPECT_EQ(reread.FieldCount(), 1) << c.what;
        EXPECT_EQ(reread.FindField(u"Title"), 0) << c.what;
        EXPECT_EQ(static_cast<size_t>(reread.TagLength()), io.Bytes().size() - c.audio.size());
    }
}

TEST(TagSaving, RealFileRoundTrip) {
    TempDir dir;
    const std::string path = dir.File("song.ape");
    const auto audio = Audio(5000);
    WriteFileBytes(path, Concat({audio, Id3v1Tag({"Old", "Someone", "", "2001", "", 3, 17})}));
    const std::u16string name = ToU16(path);
    {
        audiodec::CWinFileIO io;
        ASSERT_EQ(io.Open(name.c_str()), 0);
        CAPETagStore store(&io, true);
        ASSERT_EQ(ApeDecoderTagSetField(&store, u"Title", "Caf\xC3\xA9"), 0);
        ASSERT_EQ(ApeDecoderTagSave(&store), 0);
    }
    const auto saved = ReadFileBytes(path);
    EXPECT_EQ(Prefix(saved, audio.size()), audio);
    audiodec::CWinFileIO io;
    ASSERT_EQ(io.Open(name.c_str()), 0);
    CAPETagStore store(&io, true);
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
