#if AUDIODEC_HAVE_ENCODER

// Where the audio of a file that does not store it ends (before version 3980): found by decoding
// the last frame, held against the encoder (which wrote the frames) and the independent files;
// and the tag edits that rely on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ape/decode/CAPEDecompress.h"
#include "ape/decode/LastFrameAudioEnd.h"
#include "ape/decode/PcmSink.h"
#include "ape/info/AudioDataEnd.h"
#include "ape/info/CAPEInfo.h"
#include "ape/tag/CAPETagStore.h"
#include "io/MemoryIO.h"
#include "support/ApeTagFixture.h"
#include "support/ConformanceManifest.h"
#include "support/TempDir.h"
#include "support/encoded/EncodedApe.h"
#include "unit/TagFileFixture.h"

namespace audiodec {
namespace {

using test::ApeTag;
using test::Concat;
using test::MakeApe;
using test::MakePcm;
using test::Signal;
using test::TextField;
using Bytes = std::vector<uint8_t>;

class DiscardSink final : public PcmSink {
  public:
    void Put(const uint8_t* /*pcm*/, int32_t /*bytes*/) override {}
};

// What the finder says of a file in memory; the position it found the input at is put back.
ErrorCode FindEnd(const Bytes& file, int64_t* end) {
    MemoryIO io(file, true);
    io.Seek(5, SEEK_FROM_START);
    LastFrameAudioEnd finder(&io, DetectCpuLevel());
    *end = -1;
    const ErrorCode result = finder.Find(end);
    EXPECT_EQ(io.GetPosition(), 5);
    return result;
}

// Every frame decoded on its own: each ends in the word where the next one starts.
void ExpectFramesEndWhereTheNextBegins(const Bytes& file) {
    int error = 0;
    auto info = std::make_unique<CAPEInfo>(&error, std::make_unique<MemoryIO>(file));
    ASSERT_EQ(error, 0);
    CAPEInfo* facts = info.get();
    CAPEDecompress decoder(&error, std::move(info));
    ASSERT_EQ(error, 0);
    const int64_t first = facts->FrameOffset(0);
    DiscardSink sink;
    for (int32_t frame = 0; frame + 1 < facts->Facts().frameCount; ++frame) {
        int64_t got = 0;
        ASSERT_EQ(decoder.Read(sink, facts->FrameBlocks(frame), &got), 0) << "frame " << frame;
        const int64_t next = facts->FrameOffset(frame + 1);
        EXPECT_EQ(decoder.ClosedFrameDataEnd(), first + (next - first + 3) / 4 * 4)
            << "frame " << frame;
    }
}

struct LegacyCase {
    int version;
    int level;
    int channels;
    int bits;
    Signal signal;
    size_t blocks;
};

// Every version the encoder writes below 3980, each at a level and format of its own; the
// generations' edges at every level; frames whose code ends at every step of a word (the lengths
// vary), silent frames (special codes, no residuals), one-block frames, several frames.
std::vector<LegacyCase> LegacyCases() {
    const int levels[] = {1000, 2000, 3000, 4000, 5000};
    const Signal signals[] = {Signal::kTone, Signal::kNoise, Signal::kMixed, Signal::kSquare};
    std::vector<LegacyCase> cases;
    for (int v = 3930; v < 3980; ++v) {
        const int level = levels[v % (v >= 3950 ? 5 : 4)];
        cases.push_back({v, level, 1 + v % 2, 8 * (1 + v % 3), signals[v % 4],
                         static_cast<size_t>(900 + 37 * (v % 11))});
    }
    for (int v : {3930, 3949, 3950, 3951, 3979}) {
        for (int level : levels) {
            if (level == 5000 && v < 3950) {
                continue;
            }
            for (size_t blocks : {size_t{1}, size_t{2}, size_t{1201}, size_t{1202}, size_t{1203}}) {
                cases.push_back({v, level, 2, 16, Signal::kNoise, blocks});
            }
            cases.push_back({v, level, 2, 16, Signal::kSilence, 700});
            cases.push_back({v, level, 1, 16, Signal::kEqualChannels, 700});
        }
        // Several frames: 73,728 blocks each below 3950, 294,912 from then on.
        const size_t perFrame = v < 3950 ? 73728 : 294912;
        cases.push_back({v, 2000, 1, 8, Signal::kMixed, perFrame + 4321});
    }
    return cases;
}

TEST(LastFrameAudioEnd, FindsWhereTheEncoderEndedTheFramesInEveryLegacyVersion) {
    uint32_t seed = 1;
    for (const LegacyCase& c : LegacyCases()) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", level " << c.level << ", "
                                        << c.channels << "x" << c.bits << ", " << c.blocks
                                        << " blocks, signal " << static_cast<int>(c.signal));
        ApeEncodeOptions options;
        options.fileVersion = c.version;
        options.compressionLevel = c.level;
        // A trailer of any length, so the frames' end is not simply the file's.
        options.wavTrailer.assign(static_cast<size_t>(c.version % 13), 0xA5);
        const Bytes pcm = MakePcm(c.signal, c.blocks, c.bits, c.channels, seed++);
        const Bytes file = MakeApe(pcm, 44100, c.bits, c.channels, options);
        ASSERT_FALSE(file.empty());
        int64_t end = 0;
        ASSERT_EQ(FindEnd(file, &end), ERR_SUCCESS);
        EXPECT_EQ(end, static_cast<int64_t>(file.size()));
        // Whatever follows the audio (a tag, anything) neither moves its end nor harms the frame.
        const Bytes followed =
            Concat({file, ApeTag({TextField("Title", "after")}), Bytes(7, 0xFF)});
        ASSERT_EQ(FindEnd(followed, &end), ERR_SUCCESS);
        EXPECT_EQ(end, static_cast<int64_t>(file.size()));
        if (c.blocks > 73728) {
            ExpectFramesEndWhereTheNextBegins(file);
        }
    }
}

std::string ConformanceDir() {
    return test::ConformanceDir(AUDIODEC_CONFORMANCE_DIR);
}

// The independent files: the decoded end of an intact last frame is where their tag begins (or
// the file ends), and from 3980 on it is also the end their header stores.
TEST(LastFrameAudioEnd, AgreesWithTheIndependentFilesAndTheirHeaders) {
    const std::string dir = ConformanceDir() + "/ape";
    AUDIODEC_NEED_CONFORMANCE(dir + "/manifest.tsv");
    int legacy = 0;
    for (const auto& row : test::ReadManifest(dir + "/manifest.tsv")) {
        const std::string name = row.at("name");
        SCOPED_TRACE(name);
        const Bytes file = test::ReadFileBytes(dir + "/" + name);
        int error = 0;
        CAPEInfo info(&error, std::make_unique<MemoryIO>(file));
        ASSERT_EQ(error, 0);
        const APEStreamInfo& facts = info.Facts();
        const std::string lastFrame = std::to_string(facts.frameCount - 1);
        bool lastDamaged = false;
        for (size_t at = 0; at <= row.at("corruptFrames").size();) {
            const size_t comma =
                std::min(row.at("corruptFrames").find(',', at), row.at("corruptFrames").size());
            lastDamaged |= row.at("corruptFrames").substr(at, comma - at) == lastFrame;
            at = comma + 1;
        }
        int64_t end = 0;
        const ErrorCode found = FindEnd(file, &end);
        if (facts.frameCount == 0) {
            EXPECT_EQ(found, ERR_DAMAGED);
            continue;
        }
        if (lastDamaged) {
            EXPECT_EQ(found, ERR_BAD_CHECKSUM);
            continue;
        }
        ASSERT_EQ(found, ERR_SUCCESS);
        EXPECT_EQ(end, facts.fileLength - info.Tag()->TagLength());
        if (facts.fileVersion >= 3980) {
            const AudioBoundary stored =
                AudioDataEnd(facts, info.FrameOffset(facts.frameCount - 1));
            EXPECT_TRUE(stored.exact);
            EXPECT_EQ(end, stored.end);
        } else {
            ++legacy;
        }
    }
    EXPECT_GE(legacy, 10);
}

TEST(LastFrameAudioEnd, RefusesWhatItCannotKnow) {
    ApeEncodeOptions options;
    options.fileVersion = 3950;
    const Bytes file = MakeApe(MakePcm(Signal::kNoise, 3000, 16, 2, 9), 44100, 16, 2, options);
    ASSERT_FALSE(file.empty());
    Bytes flipped = file;
    flipped[file.size() - 100] ^= 0x10;
    const Bytes cut(file.begin(), file.end() - 200);
    Bytes notApe = file;
    notApe[0] = 'X';
    const struct {
        const char* name;
        Bytes file;
        ErrorCode expected;
    } cases[] = {
        {"a damaged last frame", flipped, ERR_BAD_CHECKSUM},
        {"a last frame cut short", cut, ERR_BAD_CHECKSUM},
        {"no APE stream", notApe, ERR_DAMAGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t end = 0;
        EXPECT_EQ(FindEnd(c.file, &end), c.expected);
        EXPECT_EQ(end, -1);
    }
}

// A finder that says what it is told, and counts how often it is asked.
class ToldEnd final : public ExactAudioEnd {
  public:
    ToldEnd(ErrorCode result, int64_t end, int* calls)
        : result_(result), end_(end), calls_(calls) {}
    ErrorCode Find(int64_t* end) override {
        ++*calls_;
        *end = end_;
        return result_;
    }

  private:
    ErrorCode result_;
    int64_t end_;
    int* calls_;
};

// The store asks only when an edit is about to cut, once, and refuses what the answer forbids.
TEST(ExactAudioEnd, EditsAskOnceAndRefuseWhatReachesTheAudio) {
    const Bytes audio(400, 0x5A);
    const Bytes tag = ApeTag({TextField("Title", "genuine")});
    const Bytes file = Concat({audio, tag});
    const struct {
        const char* name;
        ErrorCode result;
        int64_t end;
        ErrorCode expected;
        bool kept;  // the end found is kept, not asked for again
    } cases[] = {
        {"the audio ends at the tag", ERR_SUCCESS, 400, ERR_SUCCESS, true},
        {"the tag would begin inside the audio", ERR_SUCCESS, 401, ERR_DAMAGED, true},
        {"no end a frame can have", ERR_SUCCESS, 300, ERR_DAMAGED, false},
        {"a damaged last frame", ERR_BAD_CHECKSUM, 0, ERR_BAD_CHECKSUM, false},
        {"a failing read", ERR_READ_FAILED, 0, ERR_READ_FAILED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TagFile tagFile(file, false);
        CAPETagStore& store = tagFile.Store();
        store.SetAudioBoundary({301, false});  // the last frame starts at 300
        int calls = 0;
        store.SetExactAudioEnd(std::make_unique<ToldEnd>(c.result, c.end, &calls));
        EXPECT_EQ(store.TagLength(), static_cast<int>(tag.size()));
        EXPECT_EQ(store.SetFieldText(u"Artist", "someone", true), 0);
        EXPECT_EQ(calls, 0) << "reading asked";
        const bool allowed = c.expected == ERR_SUCCESS;
        EXPECT_EQ(store.SaveToFile(), allowed ? 0 : -1);
        EXPECT_EQ(store.LastError(), c.expected);
        EXPECT_EQ(calls, 1);
        if (!allowed) {
            EXPECT_EQ(tagFile.Bytes(), file);
            EXPECT_EQ(store.RemoveTagFromFile(false), -1);
            EXPECT_EQ(tagFile.Bytes(), file);
            EXPECT_EQ(calls, c.kept ? 1 : 2);
            continue;
        }
        EXPECT_EQ(store.AudioEnd(), 400);
        EXPECT_EQ(store.RemoveTagFromFile(false), 0);
        EXPECT_EQ(tagFile.Bytes(), audio);
        EXPECT_EQ(calls, 1) << "an end once found is kept";
    }
    // An exact boundary from the header needs no finder.
    test::TagFile tagFile(file, false);
    tagFile.Store().SetAudioBoundary({400, true});
    int calls = 0;
    tagFile.Store().SetExactAudioEnd(std::make_unique<ToldEnd>(ERR_BAD_CHECKSUM, 0, &calls));
    EXPECT_EQ(tagFile.Store().RemoveTagFromFile(false), 0);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace audiodec

#endif  // AUDIODEC_HAVE_ENCODER
