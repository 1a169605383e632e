#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "OggEngineInput.h"
#include "api/HostIo.h"
#include "io/ByteSource.h"
#include "support/EncodedMedia.h"
#include "support/MediaSuite.h"
#include "support/TempDir.h"

// Damage in Ogg Vorbis input is never silent: holes are filled with the silence of their gap and
// named by where they are, a stream cut short counts what its last page says is missing.

namespace audiodec::test {
namespace {

constexpr size_t kFrameBytes = 4;  // 16-bit stereo
// The first packet after a hole overlaps the block before it, which is lost: at most half of the
// largest block differs from the intact decode.
constexpr int64_t kOverlap = 4096;

bool FramesEqual(const std::vector<uint8_t>& a, int64_t aFrom, const std::vector<uint8_t>& b,
                 int64_t bFrom, int64_t frames) {
    const auto bytes = static_cast<size_t>(frames) * kFrameBytes;
    const auto aAt = static_cast<size_t>(aFrom) * kFrameBytes;
    const auto bAt = static_cast<size_t>(bFrom) * kFrameBytes;
    return frames >= 0 && aAt + bytes <= a.size() && bAt + bytes <= b.size() &&
           std::memcmp(a.data() + aAt, b.data() + bAt, bytes) == 0;
}

bool Silent(const std::vector<uint8_t>& pcm, int64_t from, int64_t frames) {
    const auto begin = pcm.begin() + static_cast<long>(static_cast<size_t>(from) * kFrameBytes);
    const auto end = begin + static_cast<long>(static_cast<size_t>(frames) * kFrameBytes);
    return end <= pcm.end() && std::all_of(begin, end, [](uint8_t b) { return b == 0; });
}

class OggEngineDamageTest : public MediaSuite<OggEngineDamageTest, Encoder::Oggenc> {
  public:
    static void Make(TempDir& dir, std::map<std::string, std::string>& files) {
        files["long"] = MakeOgg(dir, "long", 44100, 2, 44100 * 6, 4, 61);
        files["link1"] = MakeOgg(dir, "link1", 8000, 1, 8000 * 26 / 10, 0, 62);
        files["link2"] = MakeOgg(dir, "link2", 11025, 6, 11025 * 26 / 10, 0, 63);
        files["link3"] = MakeOgg(dir, "link3", 16000, 2, 16000 * 26 / 10, 0, 64);
        // Two streams under one serial number, joined: libvorbisfile's survey of a file's links
        // tells links apart by their serial numbers, and sees one.
        const std::vector<uint8_t> first =
            ReadFileBytes(MakeOgg(dir, "first", 22050, 2, 22050 * 2, 1, 65));
        std::vector<uint8_t> twice = ReadFileBytes(MakeOgg(dir, "second", 22050, 2, 30000, 1, 65));
        twice.insert(twice.begin(), first.begin(), first.end());
        files["one serial"] = dir.File("one-serial.ogg");
        WriteFileBytes(files["one serial"], twice);
    }

  protected:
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

    std::vector<uint8_t> intact_;
    std::vector<OggPage> pages_;
    size_t k_ = 0;  // the page the damage is done to
    std::vector<uint8_t> reference_;
    int64_t total_ = 0;
};

TEST_F(OggEngineDamageTest, AHoleIsFilledWithTheSilenceOfItsGapAndNamedWhereItIs) {
    const OggPage& page = pages_[k_];
    const int64_t before = pages_[k_ - 1].granule;  // the frames up to the hole
    std::vector<uint8_t> overwritten = intact_;
    std::fill_n(overwritten.begin() + static_cast<long>(page.offset + page.size / 2), 16, 0x55);
    std::vector<uint8_t> noCapture = intact_;
    std::memcpy(noCapture.data() + page.offset, "XggS", 4);
    std::vector<uint8_t> twoLost(intact_.begin(), intact_.begin() + static_cast<long>(page.offset));
    twoLost.insert(twoLost.end(), intact_.begin() + static_cast<long>(pages_[k_ + 2].offset),
                   intact_.end());
    const std::string at = std::to_string(page.offset);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string named;
        int64_t gap;      // by the granule positions around the lost pages
        int64_t resumes;  // where the first intact page after them ends
    } cases[] = {
        {"16 bytes overwritten", overwritten, "Ogg page checksum mismatch at byte " + at,
         page.granule - before, pages_[k_ + 1].granule},
        {"a capture pattern overwritten", noCapture, "bytes that are no Ogg page at byte " + at,
         page.granule - before, pages_[k_ + 1].granule},
        {"two pages lost whole", twoLost, "2 Ogg pages missing before byte " + at,
         pages_[k_ + 1].granule - before, pages_[k_ + 2].granule},
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.gap, 0);
        for (const StreamInput input : kStreamInputs) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << Name(input));
            OpenedOgg filled(c.bytes, input, HandleOptions());
            ASSERT_NE(filled.get(), nullptr) << filled.failure().message;
            const EngineOutput out = ReadEverything(*filled.get(), 5);
            // The timeline holds: as many frames as the intact file, the gap silent, and the
            // frames after it where they belong.
            EXPECT_EQ(out.frames, total_);
            EXPECT_EQ(filled->Facts().totalFrames,
                      input == StreamInput::UnseekableIo ? -1 : total_);
            EXPECT_EQ(filled->DamagedFrames(), c.gap);
            EXPECT_TRUE(FramesEqual(out.pcm, 0, reference_, 0, before));
            EXPECT_TRUE(Silent(out.pcm, before, c.gap));
            EXPECT_TRUE(FramesEqual(out.pcm, before + c.gap + kOverlap, reference_,
                                    before + c.gap + kOverlap, total_ - before - c.gap - kOverlap));
            ASSERT_EQ(out.notes.size(), 1u);
            EXPECT_EQ(out.notes[0].code, ERR_BAD_CHECKSUM);
            EXPECT_NE(out.notes[0].message.find(c.named), std::string::npos)
                << out.notes[0].message;
            EXPECT_NE(out.notes[0].message.find(std::to_string(c.gap) + " frames"),
                      std::string::npos)
                << out.notes[0].message;
            EXPECT_LE(out.notes[0].at, before) << "named by a later call than the one it was in";
            EXPECT_GT(out.notes[0].at + 5000, before);

            // The classic face's way: the hole skipped, and said to be there.
            OpenedOgg skipped(c.bytes, input, ClassicOptions());
            ASSERT_NE(skipped.get(), nullptr);
            const EngineOutput classic = ReadEverything(*skipped.get(), 5);
            EXPECT_EQ(classic.frames, total_ - c.gap);
            EXPECT_TRUE(FramesEqual(classic.pcm, c.resumes - c.gap, reference_, c.resumes,
                                    total_ - c.resumes));
            ASSERT_FALSE(classic.notes.empty());
            EXPECT_EQ(classic.notes[0].code, ERR_BAD_CHECKSUM);
            EXPECT_EQ(skipped->DamagedFrames(), 0);
        }
    }
}

TEST_F(OggEngineDamageTest, AStreamCutShortCountsWhatItsLastPageSaysIsMissing) {
    const OggPage& page = pages_[k_];
    const int64_t kept = pages_[k_ - 1].granule;
    const auto cut = [&](size_t bytes) {
        return std::vector<uint8_t>(intact_.begin(), intact_.begin() + static_cast<long>(bytes));
    };
    std::vector<uint8_t> tagged = intact_;
    tagged.insert(tagged.end(), 128, 'T');
    const std::string at = std::to_string(page.offset);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int64_t frames;
        const char* named;  // null: no damage
        int64_t missing;
    } cases[] = {
        {"whole", intact_, total_, nullptr, 0},
        {"a tag after the last page", tagged, total_, nullptr, 0},
        {"cut inside a page", cut(page.offset + page.size / 2), kept, "inside the page at byte ",
         page.granule - kept},
        {"cut inside a page's header", cut(page.offset + 10), kept, "inside the page at byte ", 0},
        {"cut where a page begins", cut(page.offset), kept, "ending at byte ", 0},
    };
    for (const auto& c : cases) {
        for (const StreamInput input : kStreamInputs) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << Name(input));
            OpenedOgg engine(c.bytes, input, HandleOptions());
            ASSERT_NE(engine.get(), nullptr) << engine.failure().message;
            const EngineOutput out = ReadEverything(*engine.get(), 9);
            EXPECT_EQ(out.frames, c.frames);
            EXPECT_TRUE(FramesEqual(out.pcm, 0, reference_, 0, c.frames));
            EXPECT_EQ(engine->DamagedFrames(), c.missing);
            if (c.named == nullptr) {
                EXPECT_TRUE(out.notes.empty()) << out.notes.front().message;
                continue;
            }
            // Said by the call that meets the end, and only then.
            ASSERT_EQ(out.notes.size(), 1u);
            EXPECT_EQ(out.notes[0].at, c.frames);
            EXPECT_EQ(out.notes[0].code, ERR_DAMAGED);
            EXPECT_NE(out.notes[0].message.find(c.named + at), std::string::npos)
                << out.notes[0].message;
            // The classic face judges only input it can seek.
            OpenedOgg classic(c.bytes, input, ClassicOptions());
            const EngineOutput plain = ReadEverything(*classic.get(), 9);
            EXPECT_EQ(plain.notes.size(), input == StreamInput::UnseekableIo ? 0u : 1u);
        }
    }
}

TEST_F(OggEngineDamageTest, ASeekIntoLostPagesDeliversSilenceUntilTheStreamGoesOn) {
    std::vector<uint8_t> twoLost(intact_.begin(),
                                 intact_.begin() + static_cast<long>(pages_[k_].offset));
    twoLost.insert(twoLost.end(), intact_.begin() + static_cast<long>(pages_[k_ + 2].offset),
                   intact_.end());
    const int64_t lostFrom = pages_[k_ - 1].granule;
    const int64_t lostTo = pages_[k_ + 1].granule;
    const int64_t intactAgain = pages_[k_ + 2].granule + kOverlap;
    for (const StreamInput input : {StreamInput::Memory, StreamInput::SeekableIo}) {
        for (const int64_t target :
             {lostFrom - 100, lostFrom + (lostTo - lostFrom) / 3, lostTo - 10, lostTo + 500}) {
            SCOPED_TRACE(testing::Message() << Name(input) << ", seek to " << target);
            OpenedOgg engine(twoLost, input, HandleOptions());
            ASSERT_NE(engine.get(), nullptr);
            ASSERT_EQ(engine->Seek(target), ERR_SUCCESS) << engine->LastReport().message;
            EXPECT_EQ(engine->Tell(), target);
            const EngineOutput out = ReadEverything(*engine.get(), 13);
            EXPECT_EQ(out.frames, total_ - target);
            EXPECT_EQ(engine->Tell(), total_);
            EXPECT_TRUE(FramesEqual(out.pcm, intactAgain - target, reference_, intactAgain,
                                    total_ - intactAgain));
            EXPECT_GT(engine->DamagedFrames(), 0);
            ASSERT_FALSE(out.notes.empty());
            EXPECT_NE(out.notes[0].message.find("filled with silence"), std::string::npos)
                << out.notes[0].message;
        }
    }
}

// A page whose granule position lies (its checksum set again, so that it passes for intact):
// libvorbisfile cannot find the frames past it, and a seek there fails. The handle's engine then
// stays where it was; decoding from the start is untouched by the lie.
TEST_F(OggEngineDamageTest, ASeekThatFailsLeavesThePositionWhereItWas) {
    std::vector<uint8_t> lying = intact_;
    const OggPage& page = pages_[k_];
    const int64_t lie = page.granule + 3000000;
    std::memcpy(&lying[page.offset + 6], &lie, 8);
    SetPageChecksum(&lying[page.offset], page.size);
    for (const StreamInput input : {StreamInput::Path, StreamInput::Memory}) {
        SCOPED_TRACE(Name(input));
        OpenedOgg whole(lying, input, HandleOptions());
        ASSERT_NE(whole.get(), nullptr);
        const EngineOutput all = ReadEverything(*whole.get(), 2);
        EXPECT_TRUE(all.pcm == reference_);
        EXPECT_TRUE(all.notes.empty());

        OpenedOgg engine(lying, input, HandleOptions());
        const int64_t before = page.granule / 2;
        ASSERT_EQ(engine->Seek(before), ERR_SUCCESS);
        const int64_t past = page.granule + (total_ - page.granule) / 2;
        EXPECT_EQ(engine->Seek(past), ERR_BAD_CHECKSUM);
        EXPECT_EQ(engine->LastReport().code, ERR_BAD_CHECKSUM);
        EXPECT_NE(engine->LastReport().message.find(std::to_string(past)), std::string::npos)
            << engine->LastReport().message;
        EXPECT_EQ(engine->Tell(), before);
        const EngineOutput out = ReadEverything(*engine.get(), 4);
        EXPECT_EQ(out.frames, total_ - before);
        EXPECT_TRUE(FramesEqual(out.pcm, 0, reference_, before, total_ - before));
    }
}

// A chained file whose second link's headers are damaged: libvorbisfile cannot survey its links,
// so even a file is read front to back, and the links either side come out whole.
TEST_F(OggEngineDamageTest, ALinkWithDamagedHeadersIsSteppedOver) {
    std::vector<uint8_t> chained;
    std::vector<uint8_t> expected;
    for (const char* link : {"link1", "link2", "link3"}) {
        std::vector<uint8_t> bytes = ReadFileBytes(files_[link]);
        if (std::string(link) == "link2") {
            bytes[PagesOf(bytes).at(1).offset + 100] ^= 0xFF;  // its setup header's page
        } else {
            const std::vector<uint8_t> pcm = DecodeDirectly(files_[link]).pcm;
            expected.insert(expected.end(), pcm.begin(), pcm.end());
        }
        chained.insert(chained.end(), bytes.begin(), bytes.end());
    }
    for (const StreamInput input : kStreamInputs) {
        SCOPED_TRACE(Name(input));
        OpenedOgg engine(chained, input, HandleOptions());
        ASSERT_NE(engine.get(), nullptr) << engine.failure().message;
        EXPECT_FALSE(engine->Facts().seekable);
        const EngineOutput out = ReadEverything(*engine.get(), 21);
        EXPECT_TRUE(out.pcm == expected);
        ASSERT_FALSE(out.notes.empty());
        EXPECT_EQ(out.notes[0].code, ERR_BAD_CHECKSUM);
        EXPECT_EQ(out.notes[0].at, 8000 * 26 / 10);
        EXPECT_NE(out.notes[0].message.find("cannot be decoded"), std::string::npos)
            << out.notes[0].message;
        // The classic face refuses such a file unless it comes front to back.
        OpenedOgg classic(chained, input, ClassicOptions());
        EXPECT_EQ(classic.get() != nullptr, input == StreamInput::UnseekableIo);
    }
}

// A stream whose frames go on past what its granule positions count: every frame comes out, and
// the total, found wrong, is no longer claimed.
TEST_F(OggEngineDamageTest, AStreamLongerThanItsCountLosesItsTotal) {
    const std::string& path = files_["one serial"];
    const std::vector<uint8_t> direct = DecodeDirectly(path).pcm;
    const auto frames = static_cast<int64_t>(direct.size() / kFrameBytes);
    ASSERT_GT(frames, 22050 * 2 + 29000) << "libvorbisfile decodes the second stream too";
    // What libvorbisfile counts: the last page's granule position, the second stream's length.
    const int64_t counted = PagesOf(ReadFileBytes(path)).back().granule;
    for (const StreamInput input : kStreamInputs) {
        SCOPED_TRACE(Name(input));
        OpenedOgg engine(path, input, HandleOptions());
        ASSERT_NE(engine.get(), nullptr);
        const bool seekable = input != StreamInput::UnseekableIo;
        EXPECT_EQ(engine->Facts().totalFrames, seekable ? counted : -1);
        const EngineOutput out = ReadEverything(*engine.get(), 6);
        EXPECT_TRUE(out.pcm == direct);
        EXPECT_EQ(engine->Facts().totalFrames, -1);
        EXPECT_EQ(engine->Tell(), frames);
        ASSERT_EQ(out.notes.size(), seekable ? 1u : 0u);
        if (seekable) {
            EXPECT_EQ(out.notes[0].code, ERR_DAMAGED);
            EXPECT_NE(out.notes[0].message.find("goes on past the " + std::to_string(counted)),
                      std::string::npos)
                << out.notes[0].message;
        }
    }
}

// A host whose seek works but whose tell does not (or the other way round) cannot be sought in:
// it is read front to back, and no total is claimed for it.
struct HalfSeekable {
    std::vector<uint8_t> bytes;
    int64_t position = 0;
    bool tellWorks = false;

    static int64_t Read(void* user, void* buffer, int64_t count) {
        auto* self = static_cast<HalfSeekable*>(user);
        const auto left = static_cast<int64_t>(self->bytes.size()) - self->position;
        const int64_t n = std::max<int64_t>(0, std::min({count, left, int64_t{3000}}));
        std::memcpy(buffer, self->bytes.data() + self->position, static_cast<size_t>(n));
        self->position += n;
        return n;
    }
    static int Seek(void* user, int64_t offset, int origin) {
        auto* self = static_cast<HalfSeekable*>(user);
        if (self->tellWorks) {
            return -1;
        }
        const int64_t base = origin == 0   ? 0
                             : origin == 1 ? self->position
                                           : static_cast<int64_t>(self->bytes.size());
        self->position = base + offset;
        return 0;
    }
    static int64_t Tell(void* user) {
        auto* self = static_cast<HalfSeekable*>(user);
        return self->tellWorks ? self->position : -1;
    }
};

TEST_F(OggEngineDamageTest, AHostThatCannotSayWhereItIsIsReadFrontToBack) {
    for (const bool tellWorks : {false, true}) {
        SCOPED_TRACE(tellWorks ? "the seek fails" : "the tell fails");
        HalfSeekable host{intact_, 0, tellWorks};
        const AudiodecIo io{&HalfSeekable::Read, &HalfSeekable::Seek, &HalfSeekable::Tell};
        Report failure;
        const std::unique_ptr<Engine> engine =
            OpenOggEngine(OpenHostSource(io, &host), EngineOptions{}, &failure);
        ASSERT_NE(engine, nullptr) << failure.message;
        EXPECT_FALSE(engine->Facts().seekable);
        EXPECT_EQ(engine->Facts().totalFrames, -1);
        const EngineOutput out = ReadEverything(*engine, 17);
        EXPECT_EQ(out.frames, total_);
        EXPECT_TRUE(out.pcm == reference_);
        EXPECT_EQ(engine->Seek(0), ERR_UNSEEKABLE);
    }
}

}  // namespace
}  // namespace audiodec::test
