#if AUDIODEC_HAVE_ENCODER

// How the frame decoder delivers: what it decodes for a range or a request (never a frame past
// it), how damaged frames are named as their fill goes out, and a damaged frame on a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "ape/decode/CAPEDecompress.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "audiodec.h"
#include "io/CMemoryIO.h"
#include "io/ErrorCodes.h"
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
    auto info = std::make_unique<CAPEInfo>(&infoError, std::make_unique<CMemoryIO>(file));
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

// A file of `frames` frames of `bpf` blocks of 16-bit stereo noise, with the frames listed
// damaged by a flipped byte in their middle.
std::vector<uint8_t> FileWithDamage(int frames, int bpf, const std::vector<int>& damaged,
                                    std::vector<uint8_t>* pcm = nullptr) {
    const auto samples = MakePcm(Signal::kNoise, static_cast<size_t>(frames * bpf), 16, 2, 5);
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

// A bulk read decodes only what the request reaches; a seek only the target's frame.
TEST(FrameDelivery, BulkReadsAndSeeksDecodeNoFrameTheyDoNotNeed) {
    const int bpf = 3000;
    const auto file = FileWithDamage(5, bpf, {});
    auto d = Open(file);
    Collect sink;
    int64_t got = 0;
    ASSERT_EQ(d->Read(sink, 10, &got), 0);
    EXPECT_EQ(d->BlocksDecodedInAll(), bpf);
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
