#if AUDIODEC_HAVE_ENCODER

// How the frame decoder delivers: what it decodes for a range or a request (never a frame past
// the range, and at most the one frame it decodes beside another past the request), how damaged
// frames are named as their fill goes out, frames decoded in pairs, and a damaged frame on a
// pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ape/decode/CAPEDecompress.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "audiodec.h"
#include "engine/ErrorCode.h"
#include "io/MemoryIO.h"
#include "support/HostStream.h"
#include "support/encoded/EncodedApe.h"

namespace audiodec {
namespace {

using test::MakeApe;
using test::MakePcm;
using test::Signal;

std::unique_ptr<CAPEDecompress> Open(const std::vector<uint8_t>& file, int64_t start = -1,
                                     int64_t finish = -1) {
    int infoError = 0;
    auto info = std::make_unique<CAPEInfo>(&infoError, std::make_unique<MemoryIO>(file));
    EXPECT_EQ(infoError, 0);
    int error = 0;
    auto decoder = std::make_unique<CAPEDecompress>(&error, std::move(info), start, finish);
    EXPECT_EQ(error, 0);
    return decoder;
}

// Collects what a read delivers.
class Collect final : public PcmSink {
  public:
    void Put(const uint8_t* pcm, int32_t bytes) override {
        bytes_.insert(bytes_.end(), pcm, pcm + bytes);
    }
    std::vector<uint8_t> bytes_;
};

// A file of `frames` frames of `bpf` blocks of 16-bit stereo noise (the last one `shortBy`
// blocks short), with the frames listed damaged by a flipped byte in their middle.
std::vector<uint8_t> FileWithDamage(int frames, int bpf, const std::vector<int>& damaged,
                                    std::vector<uint8_t>* pcm = nullptr, int shortBy = 0) {
    const auto samples =
        MakePcm(Signal::kNoise, static_cast<size_t>(frames * bpf - shortBy), 16, 2, 5);
    if (pcm != nullptr) {
        *pcm = samples;
    }
    ApeEncodeOptions options;
    options.blocksPerFrame = bpf;
    auto file = MakeApe(samples, 44100, 16, 2, options);
    auto probe = Open(file);
    for (const int f : damaged) {
        const auto a = static_cast<size_t>(probe->QueryInfo(QUERY_FRAME_OFFSET, f));
        const auto b = f + 1 < frames
                           ? static_cast<size_t>(probe->QueryInfo(QUERY_FRAME_OFFSET, f + 1))
                           : file.size();
        file[(a + b) / 2] ^= 0x5A;
    }
    return file;
}

// A ranged decoder, classic reads included, decodes the frames its range reaches and no other:
// the damaged frame behind the range is never even checked.
TEST(FrameDelivery, ARangeDecodesOnlyTheFramesItReaches) {
    const int bpf = 4000;
    const auto file = FileWithDamage(4, bpf, {2});
    const struct {
        int64_t start, finish;
        int64_t decoded;  // blocks decoded in all, fill included
        bool sees2;
    } cases[] = {
        {0, 4000, 4000, false},    {0, 3000, 4000, false},   {0, 8000, 8000, false},
        {5000, 6000, 4000, false}, {4500, 8001, 8000, true}, {7999, 8000, 4000, false},
        {-1, -1, 16000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.finish));
        auto d = Open(file, c.start, c.finish);
        std::vector<uint8_t> buffer(64 * 4);
        int damagedCalls = 0;
        for (;;) {
            int got = 0;
            if (d->ReadBlocks(buffer.data(), 64, &got) == ERR_BAD_CHECKSUM) {
                ++damagedCalls;
            }
            if (got == 0) {
                break;
            }
        }
        EXPECT_EQ(d->BlocksDecodedInAll(), c.decoded);
        EXPECT_EQ(damagedCalls, c.sees2 ? 1 : 0);
        EXPECT_EQ(d->LastDamagedFrame(), c.sees2 ? 2 : -1);
    }
}

// The one-block shortcut (a block ready in the ring, no fill of a damaged frame there) gives what
// the classic read gives, in the same order and with each damaged frame reported and counted at
// the same block, and stops where a range ends, also inside a frame.
TEST(FrameDelivery, TheOneBlockShortcutGivesWhatTheClassicReadGives) {
    const int bpf = 4000;
    // Frame 1's fill follows frame 0 in the ring, frame 2's comes after a pass of its own.
    const auto file = FileWithDamage(4, bpf, {1, 2});
    for (const auto& [start, finish] :
         {std::pair<int64_t, int64_t>{-1, -1}, {0, 3000}, {4500, 8001}, {7999, 13000}}) {
        SCOPED_TRACE(std::to_string(start) + ".." + std::to_string(finish));
        // Per block: its bytes, whether its call reported a damaged frame, the fills counted.
        std::vector<std::tuple<uint32_t, bool, int64_t>> traces[2];
        for (const bool shortcut : {false, true}) {
            auto d = Open(file, start, finish);
            for (;;) {
                uint8_t block[4];
                int one = 1;
                bool reported = false;
                if (!shortcut || !d->TakeReadyBlock(block)) {
                    reported = d->ReadBlocks(block, 1, &one) == ERR_BAD_CHECKSUM;
                }
                if (one == 0) {
                    break;
                }
                uint32_t bytes = 0;
                std::memcpy(&bytes, block, 4);
                traces[shortcut].emplace_back(bytes, reported, d->DamagedFramesDelivered());
            }
            EXPECT_EQ(d->Position(), d->RangeBlocks());
        }
        EXPECT_TRUE(traces[0] == traces[1]);
    }
}

// A bulk read decodes what the request reaches and, beside each frame it opens, the frame after
// it where the range holds that; a seek decodes only the target's frame.
TEST(FrameDelivery, BulkReadsDecodeAFrameAheadAtMostAndSeeksOnlyTheTarget) {
    const int bpf = 3000;
    const auto file = FileWithDamage(5, bpf, {});
    auto d = Open(file);
    Collect sink;
    int64_t got = 0;
    ASSERT_EQ(d->Read(sink, 10, &got), 0);
    EXPECT_EQ(d->BlocksDecodedInAll(), 2 * bpf) << "frame 1 beside frame 0";
    ASSERT_EQ(d->Read(sink, bpf - 10 + 1, &got), 0);
    EXPECT_EQ(d->BlocksDecodedInAll(), 2 * bpf);
    ASSERT_EQ(d->SeekExact(3 * bpf + 7), 0);
    EXPECT_EQ(d->BlocksDecodedInAll(), 3 * bpf);
    ASSERT_EQ(d->Read(sink, bpf - 7, &got), 0);
    EXPECT_EQ(got, bpf - 7);
    EXPECT_EQ(d->BlocksDecodedInAll(), 3 * bpf) << "the rest of the same frame";
    ASSERT_EQ(d->SeekExact(5 * bpf), 0);
    EXPECT_EQ(d->Read(sink, 100, &got), 0);
    EXPECT_EQ(got, 0) << "positioned at the end";
    EXPECT_EQ(d->SeekExact(5 * bpf + 1), ERR_BAD_ARGUMENT);
    EXPECT_EQ(d->SeekExact(-1), ERR_BAD_ARGUMENT);
    // No frame past the range, partner or not.
    for (const int64_t finish : {int64_t{bpf}, int64_t{bpf} - 1}) {
        auto ranged = Open(file, 0, finish);
        ASSERT_EQ(ranged->Read(sink, 10, &got), 0);
        EXPECT_EQ(ranged->BlocksDecodedInAll(), bpf) << finish;
    }
}

// Whatever the request sizes, a bulk read ends after each damaged frame's fill, so adjacent
// damaged frames are named one per read, in order, as their fill begins to go out; the bytes are
// those of the classic one-block loop.
TEST(FrameDelivery, EachBulkReadDeliversTheFillOfAtMostOneDamagedFrame) {
    const int bpf = 2500;
    std::vector<uint8_t> pcm;
    const auto file = FileWithDamage(6, bpf, {1, 2, 4}, &pcm);
    auto classic = Open(file);
    std::vector<uint8_t> expected;
    uint8_t block[4];
    for (int got = 1; got > 0;) {
        classic->ReadBlocks(block, 1, &got);
        expected.insert(expected.end(), block, block + got * 4);
    }
    for (const int64_t request : {int64_t{1}, int64_t{999}, int64_t{2500}, int64_t{1} << 30}) {
        SCOPED_TRACE(request);
        auto d = Open(file);
        Collect sink;
        std::vector<int32_t> named;
        for (;;) {
            const int64_t before = d->DamagedFramesDelivered();
            int64_t got = 0;
            const int r = d->Read(sink, request, &got);
            EXPECT_TRUE(r == 0 || r == ERR_BAD_CHECKSUM) << r;
            if (got == 0) {
                break;
            }
            const int64_t now = d->DamagedFramesDelivered();
            ASSERT_LE(now - before, 1);
            if (now != before) {
                named.push_back(d->LastDeliveredDamage());
                // The fill of the named frame begins in this read.
                const int64_t end = d->Position();
                EXPECT_GT(end, int64_t{named.back()} * bpf);
                EXPECT_LE(end - got, int64_t{named.back()} * bpf + (request == 1 ? 0 : bpf));
            }
        }
        EXPECT_EQ(named, (std::vector<int32_t>{1, 2, 4}));
        EXPECT_TRUE(sink.bytes_ == expected);
    }
}

// The PCM with the listed frames (of `frameBytes` bytes) replaced by 16-bit fill.
std::vector<uint8_t> WithFill(std::vector<uint8_t> pcm, const std::vector<int>& frames,
                              size_t frameBytes) {
    for (const int f : frames) {
        const size_t from = static_cast<size_t>(f) * frameBytes;
        std::fill(pcm.begin() + static_cast<long>(from),
                  pcm.begin() + static_cast<long>(std::min(pcm.size(), from + frameBytes)), 0);
    }
    return pcm;
}

// Frames decoded in pairs keep their damage to themselves: a damaged frame of a pair, the first
// or the second, becomes fill and is named once and in order, and its partner comes out exact,
// through bulk reads of any size and the one-block loop alike. The last frame is short and alone.
TEST(FrameDelivery, DamageInAPairStaysInItsOwnFrame) {
    const int bpf = 2500;
    const int frames = 7;
    const std::vector<int> damageSets[] = {{}, {0}, {1}, {0, 1}, {3, 6}, {4, 5}, {5}};
    for (const auto& damaged : damageSets) {
        std::vector<uint8_t> pcm;
        const auto file = FileWithDamage(frames, bpf, damaged, &pcm, 700);
        const auto expected = WithFill(pcm, damaged, static_cast<size_t>(bpf) * 4);
        for (const int64_t request : {int64_t{0}, int64_t{1000}, int64_t{1} << 30}) {
            SCOPED_TRACE(testing::Message() << "damaged " << testing::PrintToString(damaged)
                                            << ", request " << request << " (0: one block)");
            auto d = Open(file);
            Collect sink;
            std::vector<int32_t> named;
            for (int call = 0;; ++call) {
                int64_t got = 0;
                if (request == 0) {
                    uint8_t block[4];
                    int one = 0;
                    if (d->ReadBlocks(block, 1, &one) == ERR_BAD_CHECKSUM) {
                        named.push_back(d->LastDamagedFrame());
                    }
                    sink.Put(block, one * 4);
                    got = one;
                } else {
                    const int64_t before = d->DamagedFramesDelivered();
                    d->Read(sink, request, &got);
                    if (d->DamagedFramesDelivered() != before) {
                        named.push_back(d->LastDeliveredDamage());
                    }
                }
                if (call == 0 && request == 1000) {
                    ASSERT_EQ(d->BlocksDecodedInAll(), 2 * bpf) << "two frames side by side";
                }
                if (got == 0) {
                    break;
                }
            }
            EXPECT_TRUE(sink.bytes_ == expected);
            EXPECT_EQ(named, std::vector<int32_t>(damaged.begin(), damaged.end()));
        }
    }
}

// A seek table that misplaces a frame the decoder starts beside another: that frame is decoded
// again where the frame before it ends, as a continuous decode reads it, and the file comes out
// exact (the pairs then stop: the table cannot be trusted).
TEST(FrameDelivery, APartnerTheSeekTableMisplacesIsDecodedAgain) {
    const int bpf = 3000;
    std::vector<uint8_t> pcm;
    auto file = FileWithDamage(5, bpf, {}, &pcm);
    const auto probe = Open(file);
    const auto first = static_cast<size_t>(probe->QueryInfo(QUERY_FRAME_OFFSET, 0));
    const auto second = static_cast<uint32_t>(probe->QueryInfo(QUERY_FRAME_OFFSET, 1));
    // Frame 1's entry, the only place in the headers that holds its offset.
    const uint8_t entry[4] = {static_cast<uint8_t>(second), static_cast<uint8_t>(second >> 8),
                              static_cast<uint8_t>(second >> 16),
                              static_cast<uint8_t>(second >> 24)};
    const auto at = std::search(file.begin(), file.begin() + static_cast<long>(first),
                                std::begin(entry), std::end(entry));
    ASSERT_NE(at, file.begin() + static_cast<long>(first));
    ASSERT_EQ(std::search(at + 1, file.begin() + static_cast<long>(first), std::begin(entry),
                          std::end(entry)),
              file.begin() + static_cast<long>(first));
    at[0] = static_cast<uint8_t>(at[0] + 8);  // 8 bytes into frame 1: a start it does not have
    for (const int64_t request : {int64_t{4096}, int64_t{1} << 30}) {
        SCOPED_TRACE(request);
        auto d = Open(file);
        ASSERT_EQ(d->QueryInfo(QUERY_FRAME_OFFSET, 1), second + 8);
        Collect sink;
        int64_t got = 0;
        while (d->Read(sink, request, &got) == 0 && got > 0) {
        }
        EXPECT_TRUE(sink.bytes_ == pcm);
        EXPECT_EQ(d->DamagedFramesDelivered(), 0);
    }
}

// Frames larger than any encoder writes (above 4 MiB of PCM) are decoded one at a time, so a
// header asking for huge frames does not get the memory of two; the PCM comes back all the same.
TEST(FrameDelivery, HugeFramesAreNotPaired) {
    // 3.6 and 4.8 MB of 24-bit stereo a frame.
    for (const auto& [bpf, paired] : {std::pair{600000, true}, std::pair{800000, false}}) {
        SCOPED_TRACE(bpf);
        ApeEncodeOptions options;
        options.compressionLevel = 1000;
        options.blocksPerFrame = bpf;
        const auto pcm = MakePcm(Signal::kSilence, static_cast<size_t>(bpf) * 2 + 10, 24, 2, 1);
        const auto file = MakeApe(pcm, 48000, 24, 2, options);
        auto d = Open(file);
        Collect sink;
        int64_t got = 0;
        ASSERT_EQ(d->Read(sink, 10, &got), 0);
        EXPECT_EQ(d->BlocksDecodedInAll(), paired ? 2 * bpf : bpf);
        while (d->Read(sink, 1 << 20, &got) == 0 && got > 0) {
        }
        EXPECT_TRUE(sink.bytes_ == pcm);
    }
}

// Every generation the decoder reads, in every layout, decodes its frames in pairs: each partner
// starts where the frame before it ends, so no frame is decoded twice, and the PCM comes back;
// frames of one channel, of X alone and silent ones pair like any others.
TEST(FrameDelivery, EveryGenerationDecodesItsFramesInPairs) {
    const struct {
        int version, level, bits, channels, bpf;  // bpf 0: the version's own
        Signal signal;
    } cases[] = {
        {3930, 1000, 16, 2, 0, Signal::kNoise},    {3949, 3000, 8, 1, 0, Signal::kTone},
        {3950, 1000, 16, 2, 0, Signal::kNoise},    {3980, 4000, 24, 2, 4000, Signal::kNoise},
        {3990, 2000, 16, 2, 1500, Signal::kMixed}, {3990, 5000, 16, 1, 3000, Signal::kNoise},
        {3990, 2000, 8, 2, 2000, Signal::kMixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", level " << c.level << ", "
                                        << c.channels << "x" << c.bits);
        ApeEncodeOptions options;
        options.fileVersion = c.version;
        options.compressionLevel = c.level;
        options.blocksPerFrame = c.bpf;
        const int bpf = c.bpf > 0 ? c.bpf : (c.version >= 3950 ? 294912 : 73728);
        const auto blocks = static_cast<size_t>(bpf) * 4 + 123;
        const auto pcm = MakePcm(c.signal, blocks, c.bits, c.channels, 9);
        const auto file = MakeApe(pcm, 44100, c.bits, c.channels, options);
        auto d = Open(file);
        Collect sink;
        int64_t got = 0;
        ASSERT_EQ(d->Read(sink, 10, &got), 0);
        EXPECT_EQ(d->BlocksDecodedInAll(), 2 * bpf) << "frame 1 beside frame 0";
        while (d->Read(sink, 4096, &got) == 0 && got > 0) {
        }
        EXPECT_TRUE(sink.bytes_ == pcm);
        EXPECT_EQ(d->BlocksDecodedInAll(), static_cast<int64_t>(blocks));
    }
}

// On a pipe a damaged frame may have been read far past its end before its check fails; the
// next frame is found again without seeking back in the host's input, so every intact frame
// comes out as from a file.
TEST(FrameDelivery, APipeRecoversAfterADamagedFrame) {
    for (const int bits : {24, 8}) {
        SCOPED_TRACE(bits);
        // Frames larger than a stream keeps by default, so that finding frame 2 again needs the
        // history the decoder asks for.
        const int bpf = 200000;
        const auto pcm = MakePcm(Signal::kFullScaleNoise, 3 * bpf, bits, 2, 3);
        ApeEncodeOptions options;
        options.blocksPerFrame = bpf;
        options.compressionLevel = 1000;
        auto file = MakeApe(pcm, 48000, bits, 2, options);
        const auto frame1 = static_cast<size_t>(Open(file)->QueryInfo(QUERY_FRAME_OFFSET, 1));
        file[frame1 + 40] ^= 0xFF;  // early in the frame: the rest of it decodes as garbage

        std::vector<uint8_t> fromMemory;
        std::vector<uint8_t> fromPipe;
        test::HostStream pipe(file, false, 4096);
        for (const bool usePipe : {false, true}) {
            ApeDecoder* h = ApeDecoderNew();
            ASSERT_TRUE(usePipe ? ApeDecoderSetupIo(h, pipe.Io(), pipe.User())
                                : ApeDecoderSetupMemory(h, file.data(), file.size()));
            std::vector<uint8_t>& out = usePipe ? fromPipe : fromMemory;
            std::vector<uint8_t> buffer(static_cast<size_t>(8192 * bits / 8 * 2));
            for (int n; (n = ApeDecoderRead(h, buffer.data(), 8192)) > 0;) {
                out.insert(out.end(), buffer.begin(), buffer.begin() + n * bits / 8 * 2);
            }
            EXPECT_EQ(ApeDecoderGetDamagedFrameCount(h), 1);
            ApeDecoderDelete(h);
        }
        const auto frameBytes = static_cast<std::ptrdiff_t>(bpf) * bits / 8 * 2;
        ASSERT_EQ(fromPipe.size(), pcm.size());
        EXPECT_TRUE(fromPipe == fromMemory);
        EXPECT_TRUE(std::equal(fromPipe.begin() + 2 * frameBytes, fromPipe.end(),
                               pcm.begin() + 2 * frameBytes));
    }
}

}  // namespace
}  // namespace audiodec

#endif
