#if AUDIODEC_HAVE_ENCODER

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "ape/decode/CAPEDecompress.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "api/ApeDecoder.h"
#include "audiodec.h"
#include "engine/ErrorCode.h"
#include "io/MemoryIO.h"
#include "support/ApeFixtures.h"
#include "support/TestSeed.h"
#include "support/encoded/EncodedApe.h"

namespace audiodec {
namespace {

using test::MakeApe;
using test::MakePcm;
using test::Signal;

std::unique_ptr<CAPEDecompress> Open(const std::vector<uint8_t>& file, int start = -1,
                                     int finish = -1, int* error = nullptr) {
    int infoError = 0;
    auto info = std::make_unique<CAPEInfo>(&infoError, std::make_unique<MemoryIO>(file));
    EXPECT_EQ(infoError, 0);
    int decodeError = 0;
    auto decoder = std::make_unique<CAPEDecompress>(&decodeError, std::move(info), start, finish);
    if (error != nullptr) {
        *error = decodeError;
    } else {
        EXPECT_EQ(decodeError, 0);
    }
    return decoder;
}

// Reads everything left, in requests of `step` blocks; counts the calls that reported damage.
std::vector<uint8_t> ReadAll(CAPEDecompress& d, int step, int* damagedCalls = nullptr) {
    const auto align = static_cast<int>(d.QueryInfo(QUERY_BLOCK_ALIGN));
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(step * align));
    for (;;) {
        int got = -1;
        const int r = d.ReadBlocks(buffer.data(), step, &got);
        if (r == ERR_BAD_CHECKSUM && damagedCalls != nullptr) {
            ++*damagedCalls;
        } else {
            EXPECT_EQ(r, 0);
        }
        if (got <= 0) {
            break;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + got * align);
    }
    return out;
}

struct Fixture {
    int version;
    int level;
    int bits;
    int channels;
    int blocksPerFrame;  // 0: the version's own
    size_t blocks;
};

// Printed by its fields: the default print would read the padding bytes.
void PrintTo(const Fixture& f, std::ostream* out) {
    *out << f.version << "/" << f.level << "/" << f.bits << "-bit/" << f.channels << "ch/"
         << f.blocksPerFrame << "/" << f.blocks;
}

class FrameDecoderSeek : public ::testing::TestWithParam<Fixture> {};

// Every target lands exactly: inside a frame, on a frame boundary, the last block, past the end
// (clamped to the last block) and before the start (clamped to the first).
TEST_P(FrameDecoderSeek, LandsOnEveryTarget) {
    const Fixture f = GetParam();
    ApeEncodeOptions options;
    options.fileVersion = f.version;
    options.compressionLevel = f.level;
    options.blocksPerFrame = f.blocksPerFrame;
    const auto pcm = MakePcm(Signal::kMixed, f.blocks, f.bits, f.channels, 5);
    const auto file = MakeApe(pcm, 44100, f.bits, f.channels, options);
    auto d = Open(file);
    const int bpf = static_cast<int>(d->QueryInfo(QUERY_BLOCKS_PER_FRAME));
    const int total = static_cast<int>(f.blocks);
    const int align = f.bits / 8 * f.channels;
    ASSERT_EQ(ReadAll(*d, 1), pcm) << "straight through";
    const int targets[] = {0,         7,     bpf - 1,    bpf, bpf + 1, 2 * bpf + 13,
                           total - 1, total, total + 50, -5};
    for (int target : targets) {
        SCOPED_TRACE("target " + std::to_string(target));
        ASSERT_EQ(d->SeekToBlock(target), 0);
        const int landed = target >= total ? total - 1 : (target < 0 ? 0 : target);
        EXPECT_EQ(d->QueryInfo(QUERY_POSITION_BLOCKS), landed);
        const auto rest = ReadAll(*d, 333);
        ASSERT_EQ(rest.size(), static_cast<size_t>((total - landed) * align));
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), pcm.begin() + landed * align));
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, FrameDecoderSeek,
                         ::testing::Values(Fixture{3990, 2000, 16, 2, 1000, 5200},
                                           Fixture{3980, 3000, 24, 1, 777, 4000},
                                           Fixture{3950, 4000, 8, 2, 0, 300000},
                                           Fixture{3930, 2000, 16, 1, 0, 160000}));

TEST(FrameDecoder, RangedDecompressorServesItsRangeAndItsOwnWavImage) {
    const auto pcm = MakePcm(Signal::kNoise, 5000, 16, 2, 9);
    ApeEncodeOptions options;
    options.blocksPerFrame = 1024;
    const auto file = MakeApe(pcm, 44100, 16, 2, options);

    auto d = Open(file, 1500, 2700);
    EXPECT_EQ(d->QueryInfo(QUERY_RANGE_BLOCKS), 1200);
    EXPECT_EQ(d->QueryInfo(QUERY_POSITION_BLOCKS), -1500) << "nothing decoded yet";
    const auto got = ReadAll(*d, 100);
    ASSERT_EQ(got.size(), 1200u * 4);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), pcm.begin() + 1500 * 4));
    EXPECT_EQ(d->QueryInfo(QUERY_POSITION_BLOCKS), 1200);
    EXPECT_EQ(d->QueryInfo(QUERY_POSITION_MS), 2700 * 1000 / 44100);
    EXPECT_EQ(d->QueryInfo(QUERY_WAV_HEADER_LENGTH), 44);
    EXPECT_EQ(d->QueryInfo(QUERY_WAV_TRAILER_LENGTH), 0);
    WaveFileHeader header{};
    EXPECT_EQ(d->QueryInfo(QUERY_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(&header), 43), -1);
    ASSERT_EQ(d->QueryInfo(QUERY_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(&header), 44), 0);
    EXPECT_EQ(header.dataSize, 1200u * 4);
    EXPECT_EQ(header.riffSize, 1200u * 4 + 36);
    EXPECT_GT(d->QueryInfo(QUERY_RANGE_KBPS), 0);

    auto past = Open(file, 9000, -1);
    EXPECT_EQ(past->QueryInfo(QUERY_RANGE_BLOCKS), 0);
    EXPECT_TRUE(ReadAll(*past, 10).empty());

    // A finish past the end is cut to it, and from 0 that is the whole file: not ranged.
    auto whole = Open(file, 0, 99999);
    EXPECT_EQ(whole->QueryInfo(QUERY_WAV_HEADER_LENGTH), file.size() > 0 ? 44 : 0);
    EXPECT_EQ(whole->QueryInfo(QUERY_RANGE_BLOCKS), 5000);
    EXPECT_EQ(ReadAll(*whole, 4096), pcm);
}

struct DamageCase {
    int bits;
    int channels;
    uint8_t fill;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.bits << "-bit/" << c.channels << "ch/fill " << int{c.fill};
}

class FrameDecoderDamage : public ::testing::TestWithParam<DamageCase> {};

// A flipped byte inside frame 1: frames 0 and 2 stay exact, frame 1 becomes fill, one call
// reports it, and decoding goes on through the seek table.
TEST_P(FrameDecoderDamage, DamagedFrameBecomesFillAndDecodingGoesOn) {
    const DamageCase c = GetParam();
    const int bpf = 2048;
    const auto pcm = MakePcm(Signal::kNoise, 3 * bpf, c.bits, c.channels, 11);
    ApeEncodeOptions options;
    options.blocksPerFrame = bpf;
    auto file = MakeApe(pcm, 22050, c.bits, c.channels, options);
    const auto frame1 = static_cast<size_t>(Open(file)->QueryInfo(QUERY_FRAME_OFFSET, 1));
    const auto frame2 = static_cast<size_t>(Open(file)->QueryInfo(QUERY_FRAME_OFFSET, 2));
    file[(frame1 + frame2) / 2] ^= 0x5A;

    auto d = Open(file);
    int damaged = 0;
    const auto got = ReadAll(*d, 1, &damaged);
    const auto frameBytes = static_cast<std::ptrdiff_t>(bpf) * c.bits / 8 * c.channels;
    ASSERT_EQ(got.size(), pcm.size());
    EXPECT_EQ(damaged, 1);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + frameBytes, pcm.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + frameBytes, got.begin() + 2 * frameBytes,
                            [&](uint8_t b) { return b == c.fill; }));
    EXPECT_TRUE(std::equal(got.begin() + 2 * frameBytes, got.end(), pcm.begin() + 2 * frameBytes));
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameDecoderDamage,
                         ::testing::Values(DamageCase{16, 2, 0}, DamageCase{8, 1, 127},
                                           DamageCase{24, 2, 0}));

TEST(FrameDecoder, SilentAndEqualChannelFramesUseTheirSpecialCodes) {
    // Frame 0 silent, frame 1 equal channels (X only), frame 2 ordinary stereo.
    const int bpf = 1000;
    auto pcm = MakePcm(Signal::kSilence, bpf, 16, 2, 1);
    const auto equal = MakePcm(Signal::kEqualChannels, bpf, 16, 2, 2);
    const auto noise = MakePcm(Signal::kNoise, bpf, 16, 2, 3);
    pcm.insert(pcm.end(), equal.begin(), equal.end());
    pcm.insert(pcm.end(), noise.begin(), noise.end());
    ApeEncodeOptions options;
    options.blocksPerFrame = bpf;
    const auto file = MakeApe(pcm, 44100, 16, 2, options);
    auto d = Open(file);
    EXPECT_LT(d->QueryInfo(QUERY_FRAME_LENGTH, 0), 16) << "a silent frame is a few words";
    EXPECT_LT(d->QueryInfo(QUERY_FRAME_LENGTH, 1), d->QueryInfo(QUERY_FRAME_LENGTH, 2));
    EXPECT_EQ(ReadAll(*d, 1), pcm);
}

// Headers that would divide by zero, allocate without bound, read past the seek table or produce
// bytes the reconstruction cannot write are refused before anything is decoded.
TEST(FrameDecoder, RefusesHeadersItCannotDecode) {
    struct Case {
        const char* what;
        void (*patch)(test::CurrentLayout*);
        int expected;
    };
    const Case cases[] = {
        {"valid", [](test::CurrentLayout*) {}, 0},
        {"no channels", [](test::CurrentLayout* l) { l->channelCount = 0; }, -1},
        {"three channels", [](test::CurrentLayout* l) { l->channelCount = 3; }, -1},
        {"4-bit samples", [](test::CurrentLayout* l) { l->bitsPerSample = 4; }, -1},
        {"32-bit samples", [](test::CurrentLayout* l) { l->bitsPerSample = 32; }, -1},
        {"no blocks per frame", [](test::CurrentLayout* l) { l->blocksPerFrame = 0; }, -1},
        {"2^31 blocks per frame",
         [](test::CurrentLayout* l) {
             l->blocksPerFrame = 0x80000000u;
             l->frameCount = 2;
             l->seekTable = {0, 1000};
         },
         -1},
        {"a sample rate past the interface's int",
         [](test::CurrentLayout* l) { l->sampleRate = 0x80000000u; }, -1},
        {"a sample rate of 0 Hz", [](test::CurrentLayout* l) { l->sampleRate = 0; }, -1},
        {"frames past the seek table",
         [](test::CurrentLayout* l) {
             l->seekTable = {0, 1000};
         },
         -1},
        {"last frame longer than the others",
         [](test::CurrentLayout* l) { l->lastFrameBlocks = l->blocksPerFrame + 1; }, -1},
    };
    for (const Case& c : cases) {
        test::CurrentLayout layout;
        c.patch(&layout);
        int infoError = 0;
        auto info = std::make_unique<CAPEInfo>(
            &infoError, std::make_unique<MemoryIO>(test::BuildCurrent(layout)));
        ASSERT_EQ(infoError, 0) << c.what;
        int error = 99;
        CAPEDecompress d(&error, std::move(info));
        EXPECT_EQ(error, c.expected) << c.what;
        if (c.expected != 0) {
            // A refused decoder never decodes, even when asked to.
            uint8_t block[64];
            int got = 1;
            EXPECT_NE(d.ReadBlocks(block, 1, &got), 0) << c.what;
            EXPECT_EQ(got, 0);
            EXPECT_NE(d.SeekToBlock(0), 0) << c.what;
        }
    }
    // Versions below 3930 are analysed but not decoded.
    test::LegacyLayout legacy;
    legacy.fileVersion = 3920;
    int infoError = 0;
    auto info = std::make_unique<CAPEInfo>(&infoError,
                                           std::make_unique<MemoryIO>(test::BuildLegacy(legacy)));
    ASSERT_EQ(infoError, 0);
    int error = 0;
    CAPEDecompress d(&error, std::move(info));
    EXPECT_EQ(error, -1);
}

// A level the predictors refuse surfaces on first use, as an error rather than an exception, and
// every later call fails the same way without decoding.
TEST(FrameDecoder, UnsupportedLevelFailsOnFirstUseAndStaysFailed) {
    for (const auto& [version, level] : {std::pair{3990, 1500}, std::pair{3940, 5000}}) {
        test::CurrentLayout current;
        current.compressionLevel = static_cast<uint16_t>(level);
        test::LegacyLayout legacy;
        legacy.fileVersion = static_cast<uint16_t>(version);
        legacy.compressionLevel = static_cast<uint16_t>(level);
        const auto bytes =
            version >= 3980 ? test::BuildCurrent(current) : test::BuildLegacy(legacy);
        int infoError = 0;
        auto info = std::make_unique<CAPEInfo>(&infoError, std::make_unique<MemoryIO>(bytes));
        ASSERT_EQ(infoError, 0);
        int error = 0;
        CAPEDecompress d(&error, std::move(info));
        ASSERT_EQ(error, 0);
        uint8_t block[8];
        int got = 7;
        EXPECT_NE(d.ReadBlocks(block, 1, &got), 0) << version << " " << level;
        EXPECT_EQ(got, 0);
        EXPECT_NE(d.ReadBlocks(block, 1, &got), 0);
        EXPECT_NE(d.SeekToBlock(0), 0);
    }
}

// Thousands of silent frames of a few words each: range decoding begins and ends at every
// position of the 16 kB window, including its last bytes, and every frame still checks.
TEST(FrameDecoder, SilentFramesAcrossTheWindowEdge) {
    for (int version : {3980, 3990}) {
        auto pcm = MakePcm(Signal::kSilence, 48000, 16, 1, 1);
        const auto tone = MakePcm(Signal::kTone, 700, 16, 1, 2);
        std::copy(tone.begin(), tone.end(), pcm.begin() + 30000);  // a few frames with residuals
        ApeEncodeOptions options;
        options.fileVersion = version;
        options.blocksPerFrame = 16;
        auto d = Open(MakeApe(pcm, 44100, 16, 1, options));
        int damaged = 0;
        EXPECT_EQ(ReadAll(*d, 1000, &damaged), pcm) << version;
        EXPECT_EQ(damaged, 0);
    }
}

// Truncated and damaged copies of a multi-frame file: no crash and no hang, and every frame
// before the damage decodes exactly. The damage lands at random and at every byte near each
// frame's border, where frames share a word.
TEST(FrameDecoder, DamageSweep) {
    const int bpf = 1500;
    const auto pcm = MakePcm(Signal::kMixed, 8 * bpf + 321, 16, 2, 21);
    ApeEncodeOptions options;
    options.blocksPerFrame = bpf;
    const auto file = MakeApe(pcm, 44100, 16, 2, options);
    auto probe = Open(file);
    std::vector<size_t> frameStart;
    for (int f = 0; f < 9; ++f) {
        frameStart.push_back(static_cast<size_t>(probe->QueryInfo(QUERY_FRAME_OFFSET, f)));
    }
    // Bits are read most significant first from little-endian words, so a frame whose offset is
    // not on a word owns only the low bytes of the word it starts in; the bytes at and above its
    // offset end the frame before.
    const auto wordStart = [&](size_t f) {
        return frameStart[f] - (frameStart[f] - frameStart[0]) % 4;
    };
    const auto frameEnd = [&](size_t f) {
        return wordStart(f + 1) == frameStart[f + 1] ? frameStart[f + 1] : wordStart(f + 1) + 4;
    };
    const size_t frameBytes = bpf * 4u;
    const auto intactFrames = [&](size_t damageAt) {
        size_t n = 0;
        while (n + 1 < 9 && frameEnd(n) <= damageAt) {
            ++n;
        }
        return n;  // frames wholly before the damaged byte
    };
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<size_t> positions;
    for (size_t f = 1; f < 9; ++f) {
        for (size_t at = frameStart[f] - 4; at <= frameStart[f] + 4 && at < file.size(); ++at) {
            positions.push_back(at);
        }
    }
    for (int i = 0; i < 30; ++i) {
        positions.push_back(
            std::uniform_int_distribution<size_t>(frameStart[0], file.size() - 1)(rng));
    }
    for (const size_t at : positions) {
        for (const bool cut : {true, false}) {
            SCOPED_TRACE((cut ? "cut at " : "flipped at ") + std::to_string(at));
            auto damaged = file;
            if (cut) {
                damaged.resize(at);
            } else {
                damaged[at] ^= static_cast<uint8_t>(1 + rng() % 255);
            }
            int error = 0;
            int infoError = 0;
            auto info = std::make_unique<CAPEInfo>(&infoError, std::make_unique<MemoryIO>(damaged));
            if (infoError != 0) {
                continue;
            }
            CAPEDecompress d(&error, std::move(info));
            if (error != 0) {
                continue;
            }
            int damagedCalls = 0;
            const auto got = ReadAll(d, 4096, &damagedCalls);
            ASSERT_EQ(got.size(), pcm.size());
            const size_t keep = intactFrames(at) * frameBytes;
            EXPECT_TRUE(
                std::equal(got.begin(), got.begin() + static_cast<long>(keep), pcm.begin()));
            if (!cut) {
                // After a flipped byte decoding picks up at the next intact frame: every frame
                // wholly past the damaged byte is exact again.
                for (size_t f = 1; f < 9; ++f) {
                    if (wordStart(f) > at) {
                        const size_t from = f * frameBytes;
                        const size_t to = std::min(got.size(), from + frameBytes);
                        EXPECT_TRUE(std::equal(got.begin() + static_cast<long>(from),
                                               got.begin() + static_cast<long>(to),
                                               pcm.begin() + static_cast<long>(from)))
                            << "frame " << f;
                    }
                }
            }
        }
    }
}

struct ReadFailureCase {
    int readsBeforeFailure;  // Read calls the input still serves once decoding has begun
    bool blockLoop;          // DecodeBlock instead of Read
};

void PrintTo(const ReadFailureCase& c, std::ostream* out) {
    *out << c.readsBeforeFailure << " reads/" << (c.blockLoop ? "DecodeBlock" : "Read");
}

class FrameDecoderReadFailure : public ::testing::TestWithParam<ReadFailureCase> {};

// An input whose reads start failing in the middle of the stream (a file on a failing disk):
// the frames before are exact, every frame from the one the failure hit on is fill and counted
// damaged, and the handle's error says the input failed rather than the file.
TEST_P(FrameDecoderReadFailure, FramesTheInputLostAreDamagedAndTheHandleSaysIo) {
    const ReadFailureCase c = GetParam();
    const int bpf = 4096;
    const int frames = 8;
    const auto pcm = MakePcm(Signal::kNoise, frames * bpf, 16, 2, 5);
    ApeEncodeOptions options;
    options.blocksPerFrame = bpf;
    const auto file = MakeApe(pcm, 44100, 16, 2, options);
    auto memory = std::make_unique<MemoryIO>(file);
    MemoryIO* io = memory.get();
    int infoError = 0;
    auto info = std::make_unique<CAPEInfo>(&infoError, std::move(memory));
    ApeDecoder* handle = ApeDecoderNew();
    ASSERT_NE(handle, nullptr);
    const std::unique_ptr<ApeDecoder, void (*)(ApeDecoder*)> owner(handle, ApeDecoderDelete);
    handle->setupCalled = true;
    ASSERT_TRUE(FinishApeSetup(handle, std::move(info), infoError, nullptr));
    io->FailReadsAfter(c.readsBeforeFailure);

    std::vector<uint8_t> got;
    int firstIoCall = -1;
    int firstDamagedFrame = -1;
    std::vector<uint8_t> buffer(static_cast<size_t>(bpf) * 4);
    for (int call = 0;; ++call) {
        int bytes = 0;
        if (c.blockLoop) {
            bytes = ApeDecoderDecodeBlock(handle);
            if (bytes < 0) {
                bytes = 4;  // a damaged frame's report still delivers its block
            }
            if (bytes > 0) {
                got.insert(got.end(), ApeDecoderGetBuffer(handle),
                           ApeDecoderGetBuffer(handle) + bytes);
            }
        } else {
            const int n = ApeDecoderRead(handle, buffer.data(), bpf / 3);
            ASSERT_GE(n, 0);
            bytes = n * 4;
            got.insert(got.end(), buffer.begin(), buffer.begin() + bytes);
        }
        if (firstIoCall < 0 && ApeDecoderGetError(handle) == AUDIODEC_E_IO) {
            firstIoCall = call;
            firstDamagedFrame = ApeDecoderGetLastDamagedFrame(handle);
        }
        if (bytes == 0 || got.size() >= pcm.size() + 4) {
            break;
        }
    }
    ASSERT_EQ(got.size(), pcm.size());
    ASSERT_GE(firstIoCall, 0) << "the failed reads were never reported";
    ASSERT_GE(firstDamagedFrame, 0);
    EXPECT_GT(handle->decompress->FramesLostToInput(), 0);
    EXPECT_EQ(ApeDecoderGetDamagedFrameCount(handle), frames - firstDamagedFrame);
    const size_t frameBytes = static_cast<size_t>(bpf) * 4;
    const auto lost = static_cast<long>(static_cast<size_t>(firstDamagedFrame) * frameBytes);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + lost, pcm.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + lost, got.end(), [](uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Points, FrameDecoderReadFailure,
                         ::testing::Values(ReadFailureCase{1, false}, ReadFailureCase{2, false},
                                           ReadFailureCase{5, false}, ReadFailureCase{1, true},
                                           ReadFailureCase{3, true}));

}  // namespace
}  // namespace audiodec

#endif
