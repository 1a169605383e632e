// The one decoder over damaged Ogg Vorbis files: holes filled with silence and counted, a stream
// cut short counting what it misses, over every kind of input, against libvorbisfile's decode of
// the intact file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/HandleInputs.h"
#include "api/HandleOggReads.h"
#include "audiodec.h"
#include "support/EncodedMedia.h"
#include "support/MediaSuite.h"
#include "support/VorbisReference.h"

namespace {

using namespace audiodec::test;

// A long stereo file, and damage done to one of its pages.
class AudiodecHandleOggDamageTest
    : public MediaSuite<AudiodecHandleOggDamageTest, Encoder::Oggenc> {
  public:
    static void Make(TempDir& dir, std::map<std::string, std::string>& files) {
        files["long"] = MakeOgg(dir, "long", 44100, 2, 44100 * 6, 4, 90);
    }

  protected:
    static constexpr size_t kFrameBytes = 4;
    // The first packet after a hole overlaps the block before it, which is lost: at most half
    // of the largest block differs from the intact decode.
    static constexpr int64_t kOverlap = 4096;

    void SetUp() override {
        MediaSuite::SetUp();
        if (IsSkipped()) {
            return;
        }
        intact_ = ReadFileBytes(files_["long"]);
        pages_ = PagesOf(intact_);
        ASSERT_GT(pages_.size(), 12u);
        k_ = pages_.size() / 2;
        reference_ = DecodeDirectly(files_["long"]).pcm;
        total_ = static_cast<int64_t>(reference_.size() / kFrameBytes);
    }

    // Damaged bytes as a file of their own.
    std::string Damaged(const std::string& name, const Bytes& bytes) const {
        const std::string path = dir_->File(name + ".ogg");
        WriteFileBytes(path, bytes);
        return path;
    }
    bool SameAsIntact(const Bytes& pcm, int64_t from, int64_t frames) const {
        const auto at = static_cast<size_t>(from) * kFrameBytes;
        const auto bytes = static_cast<size_t>(frames) * kFrameBytes;
        return frames >= 0 && at + bytes <= pcm.size() && at + bytes <= reference_.size() &&
               std::memcmp(pcm.data() + at, reference_.data() + at, bytes) == 0;
    }

    Bytes intact_;
    std::vector<OggPage> pages_;
    size_t k_ = 0;  // the page the damage is done to
    Bytes reference_;
    int64_t total_ = 0;
};

TEST_F(AudiodecHandleOggDamageTest, HolesAreFilledWithTheSilenceOfTheirGapAndCounted) {
    const OggPage& page = pages_[k_];
    const int64_t before = pages_[k_ - 1].granule;  // the frames up to the hole
    Bytes overwritten = intact_;
    std::fill_n(overwritten.begin() + static_cast<std::ptrdiff_t>(page.offset + page.size / 2), 16,
                0x55);
    Bytes twoLost(intact_.begin(), intact_.begin() + static_cast<std::ptrdiff_t>(page.offset));
    twoLost.insert(twoLost.end(),
                   intact_.begin() + static_cast<std::ptrdiff_t>(pages_[k_ + 2].offset),
                   intact_.end());
    const std::string at = std::to_string(page.offset);
    const struct {
        const char* what;
        std::string path;
        std::string named;
        int64_t gap;  // by the granule positions around the lost pages
    } cases[] = {
        {"16 bytes overwritten", Damaged("overwritten", overwritten),
         "Ogg page checksum mismatch at byte " + at, page.granule - before},
        {"two pages lost whole", Damaged("two-lost", twoLost),
         "2 Ogg pages missing before byte " + at, pages_[k_ + 1].granule - before},
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.gap, 0);
        for (const Input input : kInputs) {
            SCOPED_TRACE(testing::Message() << c.what << ", by " << NameOf(input));
            const auto opened = OpenAs(input, c.path);
            ASSERT_NE(opened->handle, nullptr) << opened->error;
            Audiodec* a = opened->handle.get();
            EXPECT_EQ(InfoOf(a).total_frames, IsPipe(input) ? -1 : total_);
            const Delivered out = ReadAll(a, 5);
            EXPECT_EQ(out.last, 0) << AudiodecGetErrorMessage(a);
            // The timeline holds: as many frames as the intact file, the gap silent, the frames
            // after it where they belong.
            EXPECT_EQ(out.frames, total_);
            EXPECT_EQ(AudiodecTell(a), total_);
            EXPECT_EQ(AudiodecGetDamagedFrames(a), c.gap);
            EXPECT_TRUE(SameAsIntact(out.pcm, 0, before));
            const auto gapAt = out.pcm.begin() + before * static_cast<int64_t>(kFrameBytes);
            EXPECT_TRUE(std::all_of(gapAt, gapAt + c.gap * static_cast<int64_t>(kFrameBytes),
                                    [](uint8_t b) { return b == 0; }));
            const int64_t again = before + c.gap + kOverlap;
            EXPECT_TRUE(SameAsIntact(out.pcm, again, total_ - again));
            ASSERT_EQ(out.damage.size(), 1u) << "named once, by the Read that delivered it";
            const std::string& message = out.damage[0].second;
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
            EXPECT_NE(message.find(std::to_string(c.gap) + " frames"), std::string::npos)
                << message;
            EXPECT_LE(out.damage[0].first, before);
        }
    }
}

// A stream cut short says so once, by the Read that meets its end, and counts the frames its
// last page says are missing (none where it ends on a page's edge, which states nothing).
TEST_F(AudiodecHandleOggDamageTest, AStreamCutShortCountsItsMissingFrames) {
    const OggPage& page = pages_[k_];
    const int64_t kept = pages_[k_ - 1].granule;
    const auto cut = [&](size_t bytes) {
        return Bytes(intact_.begin(), intact_.begin() + static_cast<std::ptrdiff_t>(bytes));
    };
    const std::string at = std::to_string(page.offset);
    const struct {
        const char* what;
        std::string path;
        std::string named;
        int64_t missing;
    } cases[] = {
        {"cut inside a page", Damaged("cut-inside", cut(page.offset + page.size / 2)),
         "inside the page at byte " + at, page.granule - kept},
        {"cut where a page begins", Damaged("cut-at-page", cut(page.offset)),
         "ending at byte " + at, 0},
    };
    for (const auto& c : cases) {
        for (const Input input : kInputs) {
            SCOPED_TRACE(testing::Message() << c.what << ", by " << NameOf(input));
            const auto opened = OpenAs(input, c.path);
            ASSERT_NE(opened->handle, nullptr) << opened->error;
            Audiodec* a = opened->handle.get();
            const Delivered out = ReadAll(a, 9);
            EXPECT_EQ(out.last, 0) << AudiodecGetErrorMessage(a);
            EXPECT_EQ(out.frames, kept);
            EXPECT_TRUE(SameAsIntact(out.pcm, 0, kept));
            EXPECT_EQ(AudiodecGetDamagedFrames(a), c.missing);
            ASSERT_EQ(out.damage.size(), 1u);
            EXPECT_EQ(out.damage[0].first, kept) << "said before the end was met";
            EXPECT_NE(out.damage[0].second.find(c.named), std::string::npos)
                << out.damage[0].second;
        }
    }
}

}  // namespace
