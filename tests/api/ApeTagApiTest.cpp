// The tag exports as a host uses them: through an APE handle over a real file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "audiodec.h"
#include "support/ApeFileHandle.h"
#include "support/ApeFixtureSet.h"
#include "support/ApeFixtures.h"
#include "support/ApeTagFixture.h"
#include "support/ConformanceManifest.h"
#include "support/Mutagen.h"
#include "support/TagFieldBytes.h"
#include "support/TempDir.h"

namespace {

using namespace audiodec::test;

// Headers of a three-frame file whose frames are filler; the last frame starts at 2000.
std::vector<uint8_t> FramedFile(const std::vector<uint8_t>& tail) {
    CurrentLayout layout;
    layout.tail = tail;
    return BuildCurrent(layout);
}

// The usual pair, an APE tag with an ID3v1 tag after it: the APE tag's fields are what a host
// sees and edits, and a save keeps every one of them (a picture of 1 MB, a long title).
TEST(ApeTagApi, EditSaveReopenRemove) {
    TempDir dir;
    const std::string path = dir.File("tagged.ape");
    const auto untagged = FramedFile({});
    const auto picture = Picture(1 << 20, 7);
    const std::string longTitle(5000, 'T');
    const auto tags = Concat({ApeTag({TextField("Artist", "The whole name of the band"),
                                      TextField("Title", longTitle),
                                      {"Cover Art (Front)", picture, 0x2}}),
                              Id3v1Tag({"TTTT", "The whole name of the", "", "1987", "", 2, 17})});
    WriteFileBytes(path, Concat({untagged, tags}));
    {
        ApeFileHandle h(path);
        ASSERT_TRUE(h.Ready());
        ASSERT_NE(h.Tag(), nullptr);
        EXPECT_EQ(ApeDecoderTagGetKind(h.Tag()), 2);
        EXPECT_EQ(ApeDecoderTagGetSize(h.Tag()), static_cast<int>(tags.size()));
        EXPECT_EQ(h.Field(u"artist"), "The whole name of the band");
        EXPECT_EQ(FieldBytes(h.Tag(), u"Title"), AsBytes(longTitle));
        EXPECT_EQ(h.Field(u"Genre"), "<none>");  // an ID3v1 field only
        EXPECT_EQ(ApeDecoderTagIsBinary(h.Tag(), u"cover art (front)"), 1);
        EXPECT_EQ(ApeDecoderTagSetField(h.Tag(), u"Album", "Caf\xC3\xA9"), 0);
        EXPECT_EQ(ApeDecoderTagSave(h.Tag()), 0);
        EXPECT_EQ(h.Field(u"album"), "Caf\xC3\xA9");
    }
    const auto saved = ReadFileBytes(path);
    ASSERT_GT(saved.size(), untagged.size());
    EXPECT_EQ(std::vector<uint8_t>(saved.begin(),
                                   saved.begin() + static_cast<std::ptrdiff_t>(untagged.size())),
              untagged);
    {
        ApeFileHandle h(path);
        ASSERT_TRUE(h.Ready());
        EXPECT_EQ(ApeDecoderTagGetKind(h.Tag()), 2);  // the ID3v1 tag went with the save
        EXPECT_EQ(ApeDecoderTagGetSize(h.Tag()), static_cast<int>(saved.size() - untagged.size()));
        EXPECT_EQ(h.Field(u"Album"), "Caf\xC3\xA9");
        EXPECT_EQ(h.Field(u"Artist"), "The whole name of the band");
        EXPECT_EQ(FieldBytes(h.Tag(), u"Title"), AsBytes(longTitle));
        EXPECT_EQ(FieldBytes(h.Tag(), u"Cover Art (Front)"), picture);
        EXPECT_EQ(ApeDecoderTagIsBinary(h.Tag(), u"Cover Art (Front)"), 1);
        EXPECT_EQ(ApeDecoderTagGetFieldCount(h.Tag()), 4);
        EXPECT_EQ(ApeDecoderTagRemove(h.Tag()), 0);
        EXPECT_EQ(ReadFileBytes(path), untagged);
        EXPECT_EQ(h.Field(u"Album"), "Caf\xC3\xA9");  // the store keeps what was removed
        EXPECT_EQ(ApeDecoderTagRemove(h.Tag()), 0);
        EXPECT_EQ(ReadFileBytes(path), untagged);
    }
    ApeFileHandle h(path);
    ASSERT_TRUE(h.Ready());
    EXPECT_EQ(h.Field(u"Album"), "<none>");
    EXPECT_EQ(ApeDecoderTagGetKind(h.Tag()), 0);
}

// Footers appended to a valid file whose tags would begin inside its frames: no tag, a damaged
// one, and nothing of the file is ever cut or written.
TEST(ApeTagApi, ForgedFooterCannotCutIntoTheFrames) {
    const auto untagged = FramedFile({});
    for (const int32_t tagSize : {3000, static_cast<int32_t>(untagged.size() + 32 - 1500), 33}) {
        SCOPED_TRACE(tagSize);
        TempDir dir;
        const std::string path = dir.File("forged.ape");
        ApeTagOptions forged;
        forged.withHeader = false;
        forged.tagSize = tagSize;
        const auto file = Concat({untagged, ApeTag({}, forged)});
        WriteFileBytes(path, file);
        ApeFileHandle h(path);
        ASSERT_TRUE(h.Ready());
        EXPECT_EQ(ApeDecoderTagGetKind(h.Tag()), 0);
        EXPECT_EQ(ApeDecoderTagGetSize(h.Tag()), 0);
        EXPECT_EQ(ApeDecoderTagIsDamaged(h.Tag()), 1);
        EXPECT_EQ(ApeDecoderTagRemove(h.Tag()), -1);
        EXPECT_EQ(ApeDecoderTagGetError(h.Tag()), AUDIODEC_E_DAMAGED);
        EXPECT_EQ(ApeDecoderTagSetField(h.Tag(), u"Title", "x"), -1);
        EXPECT_EQ(ApeDecoderTagGetError(h.Tag()), AUDIODEC_E_DAMAGED);
        EXPECT_EQ(ApeDecoderTagSave(h.Tag()), -1);
        EXPECT_EQ(ApeDecoderTagGetError(h.Tag()), AUDIODEC_E_DAMAGED);
        // Asked for explicitly, removal still stops at the frames.
        EXPECT_EQ(ApeDecoderTagRemoveDamaged(h.Tag()), -1);
        EXPECT_EQ(ApeDecoderTagGetError(h.Tag()), AUDIODEC_E_DAMAGED);
        EXPECT_EQ(ReadFileBytes(path), file);
        // The bytes the header says the WAV file had after its data are still where they were.
        uint8_t trailer[4];
        EXPECT_EQ(ApeDecoderGetWavTrailer(h.Decoder(), trailer, sizeof trailer), 0);
    }
    // A real footer right after the frames is a tag.
    TempDir dir;
    const std::string path = dir.File("fine.ape");
    WriteFileBytes(path, Concat({untagged, ApeTag({TextField("Title", "x")})}));
    ApeFileHandle h(path);
    EXPECT_EQ(ApeDecoderTagIsDamaged(h.Tag()), 0);
    EXPECT_EQ(h.Field(u"Title"), "x");
}

// Another process changes the tag while a handle is open: what depends on where the audio
// ends is taken at call time, and the handle's own stale tag is never written over the new one.
TEST(ApeTagApi, AnotherProcessChangesTheTag) {
    TempDir dir;
    const std::string path = dir.File("shared.ape");
    const std::vector<uint8_t> trailer = AsBytes(std::string("LIST\x04\0\0\0abcd", 12));
    CurrentLayout layout;
    layout.wavTrailerLength = static_cast<uint32_t>(trailer.size());
    layout.tail = Concat({trailer, ApeTag({TextField("Title", "first")})});
    WriteFileBytes(path, BuildCurrent(layout));
    ApeFileHandle reader(path);
    ASSERT_TRUE(reader.Ready());
    const int lastFrameBytes =
        ApeDecoderGetFrameInfo(reader.Decoder(), AUDIODEC_FRAME_INFO_BYTES, 2);
    {
        ApeFileHandle other(path);
        ASSERT_TRUE(other.Ready());
        ASSERT_EQ(ApeDecoderTagSetField(other.Tag(), u"Title", std::string(5000, 's').c_str()), 0);
        ASSERT_EQ(ApeDecoderTagSave(other.Tag()), 0);
    }
    std::vector<uint8_t> got(trailer.size());
    EXPECT_EQ(ApeDecoderGetWavTrailer(reader.Decoder(), got.data(), static_cast<int>(got.size())),
              static_cast<int>(trailer.size()));
    EXPECT_EQ(got, trailer);
    EXPECT_EQ(ApeDecoderGetFrameInfo(reader.Decoder(), AUDIODEC_FRAME_INFO_BYTES, 2),
              lastFrameBytes);
    ASSERT_EQ(ApeDecoderTagSetField(reader.Tag(), u"Artist", "stale"), 0);
    EXPECT_EQ(ApeDecoderTagSave(reader.Tag()), -1);
    EXPECT_EQ(ApeDecoderTagGetError(reader.Tag()), AUDIODEC_E_CHANGED);
    EXPECT_EQ(ApeDecoderTagRemove(reader.Tag()), -1);
    ApeFileHandle after(path);
    EXPECT_EQ(after.Field(u"Title"), "<none>");  // 5000 bytes do not fit the 128 here
    EXPECT_EQ(ApeDecoderTagGetFieldSize(after.Tag(), u"Title"), 5000);
    EXPECT_LT(ApeDecoderTagGetFieldSize(after.Tag(), u"Artist"), 0);
}

TEST(ApeTagApi, UnsetHandleHasNoTag) {
    ApeDecoder* decoder = ApeDecoderNew();
    CAPETagStore* tag = ApeDecoderGetTag(decoder);
    EXPECT_EQ(tag, nullptr);
    char value[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(ApeDecoderGetTagField(decoder, tag, u"Title", value, sizeof value), 0);
    EXPECT_EQ(value[0], '#');
    EXPECT_EQ(ApeDecoderTagSetField(tag, u"Title", "x"), -1);
    EXPECT_EQ(ApeDecoderTagRemove(tag), -1);
    EXPECT_EQ(ApeDecoderTagSave(tag), -1);
    ApeDecoderDelete(decoder);
}

std::filesystem::path ConformanceFile(const std::string& name) {
    return std::filesystem::path(ConformanceDir(AUDIODEC_CONFORMANCE_DIR)) / "ape" / name;
}

// The fixtures named, then the conformance files named where that set is present.
std::vector<std::filesystem::path> Sources(const std::vector<std::string>& fixtures,
                                           const std::vector<std::string>& conformance) {
    std::vector<std::filesystem::path> sources;
    for (const std::string& name : fixtures) {
        sources.push_back(ApeFixture(name));
    }
    if (std::filesystem::exists(ConformanceFile("manifest.tsv"))) {
        for (const std::string& name : conformance) {
            sources.push_back(ConformanceFile(name));
        }
    }
    return sources;
}

// Old files (before 3.98) and new, copied to a temporary folder and edited there, the project's
// encoder's and an independent encoder's where the conformance set is present; among them old
// ones whose audio ends where only decoding their last frame tells, in a word that the older
// versions' decoder reads past.
TEST(ApeTagApi, OldAndNewFilesDecodeTheSameAfterSavingAndRemoval) {
    const auto sources = Sources(
        {"v3970_l2000_s16_all.ape", "v3990_l2000_s16_trailer.ape", "v3930_l2000_s16_seekcount.ape",
         "v3945_l1000_s16.ape", "v3950_l5000_m16_frames.ape", "v3951_l2000_s16.ape"},
        {"ct_v3970_all.ape", "ct_v3990_trailer.ape", "ct_v3930_seekcount.ape",
         "mx_v3945_l1000_s16.ape", "lg_v3950_l5000_m16_frames.ape", "mx_v3951_l2000_s16.ape"});
    for (const std::filesystem::path& source : sources) {
        SCOPED_TRACE(source.string());
        TempDir dir;
        const std::string path = dir.File(source.filename().string());
        WriteFileBytes(path, ReadFileBytes(source.string()));
        const std::string md5 = ApeFileHandle(path).PcmMd5();
        ASSERT_NE(md5, "damaged");
        {
            ApeFileHandle h(path);
            ASSERT_TRUE(h.Ready());
            ASSERT_EQ(ApeDecoderTagSetField(h.Tag(), u"Artist", "Somebody"), 0);
            ASSERT_EQ(ApeDecoderTagSave(h.Tag()), 0);
            EXPECT_EQ(h.PcmMd5(), md5);
        }
        {
            ApeFileHandle h(path);
            ASSERT_TRUE(h.Ready());
            EXPECT_EQ(h.Field(u"artist"), "Somebody");
            EXPECT_EQ(h.PcmMd5(), md5);
            EXPECT_EQ(ApeDecoderTagRemove(h.Tag()), 0);
        }
        ApeFileHandle h(path);
        ASSERT_TRUE(h.Ready());
        EXPECT_EQ(h.Field(u"artist"), "<none>");
        EXPECT_EQ(h.PcmMd5(), md5);
    }
}

// A tag written by an independent tagger (mutagen, over the encoder's own), and the one an
// independent encoder wrote where the conformance set is present, saved again unedited, comes
// out byte for byte.
TEST(ApeTagApi, UneditedIndependentTagIsWrittenIdentically) {
    const Mutagen mutagen;
    if (!mutagen.Available()) {
        GTEST_SKIP() << "python3 with mutagen is not installed (Debian: python3-mutagen)";
    }
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;  // path, its title
    for (const char* name : {"v3970_l2000_s16_all.ape", "v3990_l2000_s16_trailer.ape"}) {
        const std::string path = dir.File(std::string("mutagen-") + name);
        WriteFileBytes(path, ReadFileBytes(ApeFixture(name).string()));
        mutagen.Write(path, {{"Title", {0, AsBytes("written by mutagen")}},
                             {"Cover Art (Front)", {1, Picture(3000, 4)}},
                             {"Genre", {0, AsBytes(std::string("Rock\0Jazz", 9))}}});
        files.emplace_back(path, "written by mutagen");
    }
    if (std::filesystem::exists(ConformanceFile("ct_v3970_all.ape"))) {
        const std::string path = dir.File("independent.ape");
        WriteFileBytes(path, ReadFileBytes(ConformanceFile("ct_v3970_all.ape").string()));
        files.emplace_back(path, "oracle corpus file");
    }
    for (const auto& [path, title] : files) {
        SCOPED_TRACE(path);
        const auto original = ReadFileBytes(path);
        ApeFileHandle h(path);
        ASSERT_TRUE(h.Ready());
        EXPECT_EQ(h.Field(u"Title"), title);
        ASSERT_EQ(ApeDecoderTagSave(h.Tag()), 0);
        EXPECT_EQ(ReadFileBytes(path), original);
    }
}

}  // namespace
