#if AUDIODEC_HAVE_ENCODER

// Tag edits on files that do not store where their audio ends (before version 3980), through the
// exports as a host makes them: forged tags never cost an audio byte, genuine ones are edited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audiodec.h"
#include "support/ApeFileHandle.h"
#include "support/ApeTagFixture.h"
#include "support/Md5.h"
#include "support/TempDir.h"
#include "support/encoded/EncodedApe.h"

namespace audiodec {
namespace {

using test::ApeFileHandle;
using test::ApeTag;
using test::ApeTagOptions;
using test::Concat;
using test::TextField;
using Bytes = std::vector<uint8_t>;

// An APE tag's header alone: the first block of ApeTag with the given size and no fields.
Bytes TagHeader(int32_t tagSize) {
    ApeTagOptions options;
    options.tagSize = tagSize;
    const Bytes tag = ApeTag({}, options);
    return Bytes(tag.begin(), tag.begin() + 32);
}

Bytes TagFooter(int32_t tagSize, bool withHeader) {
    ApeTagOptions options;
    options.tagSize = tagSize;
    options.withHeader = withHeader;
    const Bytes tag = ApeTag({}, options);
    return Bytes(tag.end() - 32, tag.end());
}

// The last frame of a file made of one frame and a trailer: its data is the file but the
// trailer, behind the headers.
struct Legacy {
    Bytes untagged;
    Bytes trailer;
    std::string md5;
};

Legacy MakeLegacy(int version, const Bytes& trailer) {
    ApeEncodeOptions options;
    options.fileVersion = version;
    options.compressionLevel = version >= 3950 ? 3000 : 2000;
    options.wavTrailer = trailer;
    Legacy legacy;
    const Bytes pcm = test::MakePcm(test::Signal::kNoise, 8000, 16, 2, 7);
    legacy.untagged = test::MakeApe(pcm, 44100, 16, 2, options);
    legacy.trailer = trailer;
    test::Md5 md5;
    md5.Update(pcm.data(), pcm.size());
    legacy.md5 = md5.Hex();
    return legacy;
}

// Footers that would cut into the audio: the 3000-byte footer with no items, and whole
// tags (a header matching the footer) that begin inside the WAV trailer or inside the last frame.
// Nothing is removed or saved, the cause is damage, and every byte stays.
TEST(LegacyTagEdit, ForgedTagsReachingIntoTheAudioAreNeverCut) {
    const Bytes trailer = Concat({Bytes(8, 'x'), TagHeader(56), Bytes(24, 0)});
    for (int version : {3930, 3949, 3950, 3951, 3979}) {
        const Legacy legacy = MakeLegacy(version, trailer);
        ASSERT_FALSE(legacy.untagged.empty());
        const size_t size = legacy.untagged.size();
        Bytes headerInFrame = legacy.untagged;
        const Bytes header = TagHeader(40 + static_cast<int32_t>(trailer.size()));
        std::copy(header.begin(), header.end(),
                  headerInFrame.end() - 40 - static_cast<std::ptrdiff_t>(trailer.size()));
        const struct {
            const char* name;
            Bytes file;
            bool readsAsTag;  // the bound known without decoding lets it pass as a tag
        } cases[] = {
            {"a 3000-byte footer", Concat({legacy.untagged, TagFooter(3000, false)}), false},
            {"a whole tag from inside the trailer", Concat({legacy.untagged, TagFooter(56, true)}),
             true},
            {"a whole tag from inside the last frame",
             Concat({headerInFrame, TagFooter(40 + static_cast<int32_t>(trailer.size()), true)}),
             true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "version " << version << ", " << c.name);
            test::TempDir dir;
            const std::string path = dir.File("forged.ape");
            test::WriteFileBytes(path, c.file);
            ApeFileHandle h(path, ApeFileHandle::PathEncoding::Utf8);
            ASSERT_TRUE(h.Ready());
            EXPECT_EQ(ApeDecoderTagIsDamaged(h.Tag()), c.readsAsTag ? 0 : 1);
            EXPECT_EQ(ApeDecoderTagRemove(h.Tag()), -1);
            EXPECT_EQ(ApeDecoderTagGetError(h.Tag()), AUDIODEC_E_DAMAGED);
            // Only a tag that reads as one takes an edit, which saving then refuses.
            EXPECT_EQ(ApeDecoderTagSetField(h.Tag(), u"Title", "x"), c.readsAsTag ? 0 : -1);
            EXPECT_EQ(ApeDecoderTagSave(h.Tag()), -1);
            EXPECT_EQ(ApeDecoderTagGetError(h.Tag()), AUDIODEC_E_DAMAGED);
            EXPECT_EQ(test::ReadFileBytes(path), c.file);
            if (c.file.size() > size &&
                std::equal(legacy.untagged.begin(), legacy.untagged.end(), c.file.begin())) {
                Bytes got(trailer.size());
                EXPECT_EQ(
                    ApeDecoderGetWavTrailer(h.Decoder(), got.data(), static_cast<int>(got.size())),
                    static_cast<int>(trailer.size()));
                EXPECT_EQ(got, trailer);
                EXPECT_EQ(h.PcmMd5(), legacy.md5);
            }
        }
    }
}

// Genuine tags right after the audio, alone or with an ID3v1 tag after them: saved, read back,
// removed down to the untagged file, the audio decoding the same throughout. A file whose last
// frame is damaged cannot say where its audio ends, and is not edited.
TEST(LegacyTagEdit, GenuineTagsAreSavedAndRemoved) {
    const Bytes trailer = test::AsBytes(std::string("LIST\x04\0\0\0abcd", 12));
    const Bytes apeTag = ApeTag({TextField("Title", "first"), TextField("Artist", "someone")});
    for (int version : {3930, 3945, 3950, 3951, 3970}) {
        for (const Bytes& trail : {Bytes{}, trailer}) {
            SCOPED_TRACE(testing::Message()
                         << "version " << version << ", trailer " << trail.size());
            const Legacy legacy = MakeLegacy(version, trail);
            ASSERT_FALSE(legacy.untagged.empty());
            test::TempDir dir;
            const std::string path = dir.File("song.ape");
            test::WriteFileBytes(path, Concat({legacy.untagged, apeTag,
                                               test::Id3v1Tag({"id3", "", "", "", "", 0, 255})}));
            {
                ApeFileHandle h(path, ApeFileHandle::PathEncoding::Utf8);
                ASSERT_TRUE(h.Ready());
                EXPECT_EQ(h.Field(u"Title"), "first");
                // Saved midway through decoding: the handle's own decoding goes on unharmed.
                test::Md5 md5;
                ASSERT_TRUE(h.Decode(&md5, 3000));
                ASSERT_EQ(ApeDecoderTagSetField(h.Tag(), u"Album", "new"), 0);
                ASSERT_EQ(ApeDecoderTagSave(h.Tag()), 0) << ApeDecoderTagGetError(h.Tag());
                ASSERT_EQ(ApeDecoderTagSave(h.Tag()), 0);
                ASSERT_TRUE(h.Decode(&md5));
                EXPECT_EQ(md5.Hex(), legacy.md5);
            }
            {
                ApeFileHandle h(path, ApeFileHandle::PathEncoding::Utf8);
                ASSERT_TRUE(h.Ready());
                EXPECT_EQ(h.Field(u"Album"), "new");
                EXPECT_EQ(h.Field(u"Artist"), "someone");
                ASSERT_EQ(ApeDecoderTagRemove(h.Tag()), 0) << ApeDecoderTagGetError(h.Tag());
            }
            EXPECT_EQ(test::ReadFileBytes(path), legacy.untagged);

            Bytes damaged = legacy.untagged;
            damaged[damaged.size() - trail.size() - 300] ^= 0x01;
            const Bytes file = Concat({damaged, apeTag});
            test::WriteFileBytes(path, file);
            ApeFileHandle h(path, ApeFileHandle::PathEncoding::Utf8);
            ASSERT_TRUE(h.Ready());
            EXPECT_EQ(h.Field(u"Title"), "first");
            EXPECT_EQ(ApeDecoderTagSave(h.Tag()), -1);
            EXPECT_EQ(ApeDecoderTagGetError(h.Tag()), AUDIODEC_E_DAMAGED);
            EXPECT_EQ(ApeDecoderTagRemove(h.Tag()), -1);
            EXPECT_EQ(test::ReadFileBytes(path), file);
        }
    }
}

}  // namespace
}  // namespace audiodec

#endif  // AUDIODEC_HAVE_ENCODER
