// The tag store as an analysed APE file holds it: saving and removal must leave the frames, the
// WAV trailer and every query that depends on the tag's length right.
#ifdef AUDIODEC_HAVE_ENCODER

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ape/encode/ApeEncoder.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"
#include "support/ApeTagFixture.h"
#include "support/TempDir.h"

namespace {

using audiodec::CAPEInfo;
using audiodec::test::ReadFileBytes;
using audiodec::test::TempDir;
using audiodec::test::WriteFileBytes;

// A chunk of 12 bytes: a four-letter name, the little-endian length 4 and four bytes of data.
const std::vector<uint8_t> kTrailer = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};

// Encodes two sine waves as 16-bit little-endian stereo. 30000 blocks at 8192 per frame make three
// full frames and one of 5424 blocks, so the last frame has index 3.
std::vector<uint8_t> EncodedFile() {
    std::vector<uint8_t> pcm;
    for (int i = 0; i < 30000; ++i) {
        const auto left = static_cast<int16_t>(8000 * std::sin(i * 0.01));
        const auto right = static_cast<int16_t>(5000 * std::sin(i * 0.023));
        for (int16_t v : {left, right}) {
            pcm.push_back(static_cast<uint8_t>(v));
            pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    }
    audiodec::ApeEncodeOptions options;
    options.blocksPerFrame = 8192;  // several frames
    options.wavTrailer = kTrailer;
    options.tagFields = {{"Artist", "Someone"}, {"Title", "Caf\xC3\xA9"}};
    std::vector<uint8_t> file;
    // EXPECT is used because ASSERT cannot return from a function that has a result; after a
    // failure the caller gets whatever is in the vector.
    EXPECT_EQ(audiodec::EncodeApe(pcm.data(), pcm.size(), 44100, 16, 2, options, &file), 0);
    return file;
}

// The file in a folder of its own, analysed as the library opens it.
struct Analysed {
    // Declared first and so destroyed last, after the CAPEInfo that has the file inside it open.
    std::unique_ptr<TempDir> dir;
    std::string path;
    std::unique_ptr<CAPEInfo> info;
    CAPETagStore* tag = nullptr;
    std::vector<uint8_t> Bytes() const { return ReadFileBytes(path); }
};

Analysed Analyse(const std::vector<uint8_t>& bytes) {
    Analysed a;
    a.dir = std::make_unique<TempDir>();
    a.path = a.dir->File("song.ape");
    WriteFileBytes(a.path, bytes);
    int error = -1;
    const std::u16string name = audiodec::test::ToU16(a.path);
    a.info = std::make_unique<CAPEInfo>(&error, name.c_str());
    EXPECT_EQ(error, 0);
    // The query returns the pointer as an integer. Nothing here deletes the store.
    a.tag = reinterpret_cast<CAPETagStore*>(a.info->QueryInfo(audiodec::QUERY_TAG));
    return a;
}

// The buffer starts out as 0xEE, so a query that reports success without writing anything fails
// the comparison.
std::vector<uint8_t> Trailer(CAPEInfo& info) {
    std::vector<uint8_t> trailer(kTrailer.size(), 0xEE);
    EXPECT_EQ(
        info.QueryInfo(audiodec::QUERY_WAV_TRAILER_DATA, reinterpret_cast<intptr_t>(trailer.data()),
                       static_cast<intptr_t>(trailer.size())),
        0);
    return trailer;
}

std::string Field(CAPETagStore* tag, const char16_t* name) {
    char value[64] = {};
    return ApeDecoderGetTagField(nullptr, tag, name, value, sizeof value) == 1 ? value : "<none>";
}

TEST(TagWithInfo, SaveKeepsFramesTrailerAndQueries) {
    const std::vector<uint8_t> file = EncodedFile();
    Analysed a = Analyse(file);
    ASSERT_NE(a.tag, nullptr);
    EXPECT_EQ(Field(a.tag, u"title"), "Caf\xC3\xA9");
    const int lastFrame = static_cast<int>(a.info->QueryInfo(audiodec::QUERY_FRAME_COUNT)) - 1;
    ASSERT_GT(lastFrame, 1);
    const intptr_t lastFrameLength = a.info->QueryInfo(audiodec::QUERY_FRAME_LENGTH, lastFrame);
    // Everything before this offset, the WAV trailer included, must survive the save byte for
    // byte.
    const size_t audioEnd = file.size() - static_cast<size_t>(a.tag->TagLength());

    // Makes the tag longer, so that a tag length remembered from before the save would show up in
    // the last frame's length or in the trailer.
    ASSERT_EQ(ApeDecoderTagSetField(a.tag, u"Album", std::string(300, 'x').c_str()), 0);
    ASSERT_EQ(ApeDecoderTagSetField(a.tag, u"Artist", "Other"), 0);
    ASSERT_EQ(ApeDecoderTagSave(a.tag), 0);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(audioEnd),
                           a.Bytes().begin()));
    // The open store must already know the new length, without being read again by the test.
    EXPECT_EQ(static_cast<size_t>(a.tag->TagLength()), a.Bytes().size() - audioEnd);
    EXPECT_EQ(a.info->QueryInfo(audiodec::QUERY_FRAME_LENGTH, lastFrame), lastFrameLength);
    EXPECT_EQ(Trailer(*a.info), kTrailer);

    // A second analysis checks what is in the file, not what the first objects hold in memory.
    Analysed reopened = Analyse(a.Bytes());
    EXPECT_EQ(Field(reopened.tag, u"Artist"), "Other");
    EXPECT_EQ(Field(reopened.tag, u"Title"), "Caf\xC3\xA9");
    EXPECT_EQ(Field(reopened.tag, u"Album"), "<none>");  // 300 bytes do not fit the 64 here
    EXPECT_EQ(reopened.info->QueryInfo(audiodec::QUERY_FRAME_LENGTH, lastFrame), lastFrameLength);
    EXPECT_EQ(Trailer(*reopened.info), kTrailer);
}

TEST(TagWithInfo, RemovalStopsAtTheFrames) {
    const std::vector<uint8_t> file = EncodedFile();
    Analysed a = Analyse(file);
    const size_t tagBytes = static_cast<size_t>(a.tag->TagLength());
    EXPECT_EQ(ApeDecoderTagRemove(a.tag), 0);
    // Removal has to cut exactly the old tag's bytes and leave the trailer in front of them.
    EXPECT_EQ(a.Bytes(), std::vector<uint8_t>(file.begin(),
                                              file.end() - static_cast<std::ptrdiff_t>(tagBytes)));
    EXPECT_EQ(Field(a.tag, u"Artist"), "Someone");  // still in memory

    // Forged footers claiming tags that reach back to or before the last frame's start.
    const int lastFrame = static_cast<int>(a.info->QueryInfo(audiodec::QUERY_FRAME_COUNT)) - 1;
    const auto lastFrameStart =
        static_cast<int32_t>(a.info->QueryInfo(audiodec::QUERY_FRAME_OFFSET, lastFrame));
    const std::vector<uint8_t> untagged = a.Bytes();
    const auto untaggedSize = static_cast<int32_t>(untagged.size());
    for (int32_t cut : {lastFrameStart, lastFrameStart - 1, lastFrameStart - 5000}) {
        audiodec::test::ApeTagOptions forged;
        forged.withHeader = false;
        // The new file is untaggedSize + 32 bytes long, so a tag of this size starts exactly at
        // cut. With 50000 bytes and a cut of 20000, the size is 30032 and 50032 - 30032 = 20000.
        forged.tagSize = untaggedSize + 32 - cut;
        const auto attacked =
            audiodec::test::Concat({untagged, audiodec::test::ApeTag({}, forged)});
        Analysed b = Analyse(attacked);
        // Obeying the footer would cut off the last frame or more, so removal has to fail and
        // leave the file as it was.
        EXPECT_EQ(ApeDecoderTagRemove(b.tag), -1) << cut;
        EXPECT_EQ(b.Bytes(), attacked) << cut;
        // With a damaged tag in the file even an edit in memory is refused, and the error code
        // tells why.
        EXPECT_EQ(ApeDecoderTagSetField(b.tag, u"Artist", "x"), -1);
        EXPECT_EQ(ApeDecoderTagGetError(b.tag), AUDIODEC_E_DAMAGED);
        EXPECT_EQ(ApeDecoderTagSave(b.tag), -1) << cut;
        // The call meant for damaged tags refuses too, since the claimed range reaches into the
        // frames. The bytes are compared again to cover this call and the save.
        EXPECT_EQ(ApeDecoderTagRemoveDamaged(b.tag), -1) << cut;
        EXPECT_EQ(b.Bytes(), attacked) << cut;
    }
}

}  // namespace

#endif  // AUDIODEC_HAVE_ENCODER
