/*
 * Round-trips random frames through the range encoder and pins the byte layout of the bit writer
 * beneath it. Seeded frames are encoded back to back into one BitWriter, then decoded either by
 * the reference reader in stream order or by CUnBitArray from the file layout. Both sides must
 * follow the same sequence per frame: CRC word, special codes if that word's top bit is set,
 * begin, residuals, end. Frames are kept adjacent because the end of one can share bytes with the
 * start of the next, which a single-frame test would miss.
 */
#if AUDIODEC_HAVE_ENCODER

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ape/decode/CUnBitArray.h"
#include "ape/encode/BitWriter.h"
#include "ape/encode/EncodeError.h"
#include "ape/encode/RangeEncoder.h"
#include "io/MemoryIO.h"
#include "support/ReferenceRangeReader.h"

namespace audiodec {
namespace {

using test::ReferenceRangeReader;

// The top bit of crcWord decides whether specialCodes is part of the stream; when it is clear,
// specialCodes stays 0 and is neither written nor read. An empty residuals vector is a valid
// frame.
struct TestFrame {
    uint32_t crcWord;
    uint32_t specialCodes;
    int channels;
    std::vector<int32_t> residuals;  // interleaved in coding order when two channels
};

// Residual runs of very different sizes, so that k, the pivot and the escapes all get exercised.
// The older code keeps up only with sustained residuals of up to about 2^26 (its adaptive sum must
// stay below 2^31); the newer one carries any run of them.
std::vector<int32_t> MakeResiduals(std::mt19937& rng, size_t count, bool newerCode) {
    std::vector<int32_t> out(count);
    // One kind is drawn for the whole call, so a frame has a single character throughout, except
    // kind 6, which mixes quiet values and spikes.
    const int kind = static_cast<int>(rng() % 7);
    std::uniform_int_distribution<int32_t> full(newerCode ? RangeEncoder::kMinResidual : -(1 << 26),
                                                newerCode ? RangeEncoder::kMaxResidual : (1 << 26));
    const double sigma[] = {0.0, 2.0, 300.0, 40000.0, 3.0e6, 0.0, 0.0};
    // A normal distribution needs a positive deviation, so the 0.0 entry of kind 0 is raised to
    // 1.0 even though that kind never draws from it. Kinds 5 and 6 do not use this distribution
    // either.
    std::normal_distribution<double> normal(0.0, kind < 5 ? std::max(sigma[kind], 1.0) : 1.0);
    for (size_t i = 0; i < count; ++i) {
        switch (kind) {
            case 0:
                out[i] = 0;
                break;
            case 5:
                out[i] = full(rng);
                break;
            case 6:  // quiet with sudden spikes, which the adaptive k has not caught up with
                // The cast comes before the subtraction because the generator's result is
                // unsigned: a remainder of 0 must become -2, not a huge positive number. Quiet
                // values are thus -2 to 2.
                out[i] = (rng() % 16 == 0) ? full(rng) : static_cast<int32_t>(rng() % 5) - 2;
                break;
            default:
                out[i] = static_cast<int32_t>(normal(rng));
                break;
        }
    }
    return out;
}

std::vector<TestFrame> MakeFrames(std::mt19937& rng, int frameCount, bool newerCode) {
    std::vector<TestFrame> frames;
    for (int f = 0; f < frameCount; ++f) {
        TestFrame frame;
        frame.crcWord = static_cast<uint32_t>(rng());
        frame.specialCodes = (frame.crcWord >> 31) ? static_cast<uint32_t>(rng()) : 0;
        frame.channels = 1 + static_cast<int>(rng() % 2);
        // About one frame in six has no blocks, which tests a begin followed directly by an end.
        // The others have 1 to 400 blocks; multiplying by the channel count below keeps stereo
        // residuals in whole pairs.
        const size_t blocks = (rng() % 6 == 0) ? 0 : 1 + rng() % 400;
        frame.residuals =
            MakeResiduals(rng, blocks * static_cast<size_t>(frame.channels), newerCode);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Encodes all frames with one encoder and appends to starts the byte offset at which each frame
// begins. The writer is declared before the encoder because the encoder holds a pointer to it.
BitWriter EncodeFrames(int version, const std::vector<TestFrame>& frames,
                       std::vector<size_t>* starts) {
    BitWriter writer;
    RangeEncoder encoder(version, &writer);
    for (size_t f = 0; f < frames.size(); ++f) {
        const TestFrame& frame = frames[f];
        // Taken after the previous EndFrame and before the CRC word, so it is the exact position a
        // decoder must reach once it has finished the previous frame.
        starts->push_back(writer.Size());
        writer.PutWord(frame.crcWord);
        if (frame.crcWord >> 31) {
            writer.PutWord(frame.specialCodes);
        }
        encoder.BeginFrame();
        for (size_t i = 0; i < frame.residuals.size(); ++i) {
            const auto channel =
                (frame.channels == 2 && i % 2 == 1) ? RangeEncoder::kY : RangeEncoder::kX;
            encoder.EncodeResidual(channel, frame.residuals[i]);
        }
        // The next frame's first two bytes, high byte first as the stream has them: a next CRC
        // word of 0x12345678 gives 0x12, 0x34. EndFrame needs them before that word is written,
        // since the code of this frame may run into it.
        uint8_t following[2] = {};
        if (f + 1 < frames.size()) {
            following[0] = static_cast<uint8_t>(frames[f + 1].crcWord >> 24);
            following[1] = static_cast<uint8_t>(frames[f + 1].crcWord >> 16);
        }
        // A null pointer tells the encoder that no frame follows, so the last frame cannot lean on
        // any later bytes.
        encoder.EndFrame(f + 1 < frames.size() ? following : nullptr);
    }
    return writer;
}

TEST(RangeEncoder, RandomFramesDecodeBackInEveryGeneration) {
    // The versions sit on both sides of the limits this test branches on: 3950 and 3951 for the
    // trailing bytes, 3989 and 3990 for the newer code.
    for (int version : {3930, 3949, 3950, 3951, 3980, 3989, 3990, 3999}) {
        ReferenceRangeReader::PathCounts total;
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(testing::Message() << "version " << version << ", seed " << seed);
            // The version is part of the seed, so each version gets its own frames, and a failure
            // can be repeated from the version and seed in the trace.
            std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(version));
            const std::vector<TestFrame> frames = MakeFrames(rng, 60, version >= 3990);
            std::vector<size_t> starts;
            std::vector<uint8_t> stream = EncodeFrames(version, frames, &starts).StreamBytes();
            // The last frame ends where a next one would start; the code bits the older versions
            // take past that point (what follows the frames: a trailer, a tag) may be anything.
            const size_t framesEnd = stream.size();
            if (version <= 3950) {
                stream.push_back(static_cast<uint8_t>(rng()));
                stream.push_back(static_cast<uint8_t>(rng()));
            }

            ReferenceRangeReader reader(stream, version, ReferenceRangeReader::Layout::StreamOrder);
            for (size_t f = 0; f < frames.size(); ++f) {
                const TestFrame& frame = frames[f];
                // Checked before anything of the frame is read, so an end that consumed too much
                // or too little is reported here and not as a wrong CRC word.
                ASSERT_EQ(reader.BytePosition(), starts[f]) << "frame " << f;
                ASSERT_EQ(reader.ReadWord(), frame.crcWord) << "frame " << f;
                if (frame.crcWord >> 31) {
                    ASSERT_EQ(reader.ReadWord(), frame.specialCodes) << "frame " << f;
                }
                reader.BeginFrame();
                for (size_t i = 0; i < frame.residuals.size(); ++i) {
                    const int channel = (frame.channels == 2 && i % 2 == 1) ? 1 : 0;
                    ASSERT_EQ(reader.DecodeResidual(channel), frame.residuals[i])
                        << "frame " << f << ", residual " << i;
                }
                reader.EndFrame();
            }
            ASSERT_FALSE(reader.Overran());
            // Compared with framesEnd and not with the stream's size: the two random bytes may be
            // looked at, but must not count as consumed.
            EXPECT_EQ(reader.BytePosition(), framesEnd);
            // Path counts are summed over all seeds, as a single seed need not reach every path.
            // The checks after the loop then prove that the random data really exercised them.
            total.escape += reader.paths.escape;
            total.splitPivot += reader.paths.splitPivot;
            total.longCount += reader.paths.longCount;
            total.zeroCount += reader.paths.zeroCount;
            for (int i = 0; i < 4; ++i) {
                total.tailSteps[i] += reader.paths.tailSteps[i];
            }
        }
        SCOPED_TRACE(testing::Message() << "version " << version);
        EXPECT_GT(total.escape, 0);
        if (version >= 3990) {
            EXPECT_GT(total.splitPivot, 0);
        } else {
            EXPECT_GT(total.longCount, 0);
            EXPECT_GT(total.zeroCount, 0);
        }
        // Frames whose code ends 0 or 1 steps short of normal are the ones whose last code bytes
        // are shared with the next frame's CRC word in the older versions.
        EXPECT_GT(total.tailSteps[0], 0);
        EXPECT_GT(total.tailSteps[1], 0);
        EXPECT_GT(total.tailSteps[2] + total.tailSteps[3], 0);
    }
}

// The project's own bit reader over the file layout, through window refills: many frames, so the
// stream is several times the reader's window.
TEST(RangeEncoder, ProjectBitReaderDecodesTheFileLayout) {
    for (int version : {3930, 3950, 3951, 3989, 3990}) {
        const uint32_t seed = 4242u + static_cast<uint32_t>(version);
        SCOPED_TRACE(testing::Message() << "version " << version << ", seed " << seed);
        std::mt19937 rng(seed);
        const std::vector<TestFrame> frames = MakeFrames(rng, 400, version >= 3990);
        std::vector<size_t> starts;
        MemoryIO io(EncodeFrames(version, frames, &starts).FileBytes());
        // Guards the test itself: below three windows of 16384 (49152 bytes) the refills might
        // hardly be exercised, and the test would pass without showing much.
        ASSERT_GT(io.Bytes().size(), 3u * 16384u);

        CUnBitArray reader;
        ASSERT_EQ(reader.InitBuffer(&io, 16384, version), 0);
        ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
        ResidualCoderState x;
        ResidualCoderState y;
        for (size_t f = 0; f < frames.size(); ++f) {
            const TestFrame& frame = frames[f];
            ASSERT_EQ(reader.ReadFrameCrc(), frame.crcWord) << "frame " << f;
            if (frame.crcWord >> 31) {
                ASSERT_EQ(reader.ReadSpecialCodes(), frame.specialCodes) << "frame " << f;
            }
            // Both adaptive states start afresh in every frame, matching the encoder's BeginFrame.
            // Without this, the state left by one frame would carry into the next and its
            // residuals would decode wrongly.
            reader.ResetChannelCoder(x);
            reader.ResetChannelCoder(y);
            reader.BeginRangeDecoding();
            for (size_t i = 0; i < frame.residuals.size(); ++i) {
                const bool isY = frame.channels == 2 && i % 2 == 1;
                ASSERT_EQ(reader.DecodeResidual(isY ? y : x), frame.residuals[i])
                    << "frame " << f << ", residual " << i;
            }
            reader.EndRangeDecoding();
        }
    }
}

// The two limits themselves must encode, while the values one step beyond and the 32-bit extremes
// must throw. The frame is then ended normally and decoded, which shows that a refused residual
// does not spoil the code of those accepted before it.
TEST(RangeEncoder, RefusesResidualsTheSignMappingCannotCarry) {
    for (int version : {3930, 3990}) {
        SCOPED_TRACE(version);
        const std::vector<int32_t> extremes = {
            RangeEncoder::kMaxResidual, RangeEncoder::kMinResidual, 0, RangeEncoder::kMaxResidual};
        BitWriter writer;
        RangeEncoder encoder(version, &writer);
        writer.PutWord(0x12345678);
        encoder.BeginFrame();
        for (int32_t r : extremes) {
            encoder.EncodeResidual(RangeEncoder::kX, r);
        }
        for (int32_t bad :
             {RangeEncoder::kMaxResidual + 1, RangeEncoder::kMinResidual - 1,
              std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
            EXPECT_THROW(encoder.EncodeResidual(RangeEncoder::kX, bad), EncodeError) << bad;
        }
        encoder.EndFrame(nullptr);

        ReferenceRangeReader reader(writer.StreamBytes(), version,
                                    ReferenceRangeReader::Layout::StreamOrder);
        EXPECT_EQ(reader.ReadWord(), 0x12345678u);
        reader.BeginFrame();
        for (int32_t r : extremes) {
            EXPECT_EQ(reader.DecodeResidual(0), r);
        }
        EXPECT_FALSE(reader.Overran());
    }
}

// The stream bytes are 11 22 33 44 AA BB. The second word is filled up to AA BB 00 00, and
// reversing each word gives 44 33 22 11 and 00 00 BB AA, so in the file the padding comes before
// the last data bytes.
TEST(BitWriter, FileLayoutStoresEachStreamWordLittleEndianAndPadsTheLast) {
    BitWriter writer;
    writer.PutWord(0x11223344);
    writer.PutByte(0xAA);
    writer.PutByte(0xBB);
    const std::vector<uint8_t> expected = {0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0xBB, 0xAA};
    EXPECT_EQ(writer.FileBytes(), expected);
}

}  // namespace
}  // namespace audiodec

#endif  // AUDIODEC_HAVE_ENCODER
