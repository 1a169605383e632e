#if AUDIODEC_HAVE_ENCODER

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ape/decode/CUnBitArray.h"
#include "ape/encode/CBitWriter.h"
#include "ape/encode/CRangeEncoder.h"
#include "ape/encode/EncodeError.h"
#include "io/CMemoryIO.h"

namespace audiodec {
namespace {

// A plain reading of the frame bitstream, written independently of the encoder: raw words, the
// range decoder with its one-bit offset, both residual code generations and the end-of-frame
// positioning. It reads stream-order bytes and records which code paths it took.
class ReferenceReader {
  public:
    struct PathCounts {
        int escape = 0;         // symbol 63
        int splitPivot = 0;     // newer code, pivot of 65536 or more
        int longCount = 0;      // older code, more than 16 plain bits
        int zeroCount = 0;      // older code, no plain bits
        int tailSteps[4] = {};  // end-of-frame steps: 0, 1, 2, 3 or more
    };

    ReferenceReader(const std::vector<uint8_t>& stream, int version)
        : stream_(stream), version_(version) {}

    uint32_t ReadWord() {
        uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            word = (word << 8) | TakeByte();
        }
        return word;
    }

    void BeginFrame() {
        states_[0] = {10, 16384};
        states_[1] = {10, 16384};
        ++byte_;  // skipped
        lastByte_ = TakeByte();
        range_ = 128;
        low_ = lastByte_ >> 1;
    }

    int32_t DecodeResidual(int channel) {
        State& st = states_[channel];
        const bool newer = version_ >= 3990;
        const uint32_t* cum = newer ? kCum3990 : kCum3930;
        const uint32_t f = PeekFrequency(16);
        uint32_t s = 0;
        if (f >= cum[1]) {
            s = 1;
            while (s < 63 && f >= cum[s + 1]) {
                ++s;
            }
        }
        low_ -= range_ * cum[s];
        range_ *= cum[s + 1] - cum[s];
        if (s == 63) {
            ++paths.escape;
        }

        uint32_t value;
        if (newer) {
            uint32_t pivot = std::max<uint32_t>(st.runningSum >> 5, 1);
            uint32_t overflow = s;
            if (s == 63) {
                const uint32_t high = ReadRangeBits(16);
                overflow = (high << 16) | ReadRangeBits(16);
            }
            uint32_t base;
            if (pivot >= 65536) {
                ++paths.splitPivot;
                unsigned bits = 0;
                while ((uint64_t{1} << bits) <= pivot) {
                    ++bits;
                }
                const uint32_t scale = 1u << (bits - 16);
                const uint32_t pivotHigh = pivot / scale + 1;
                Normalise();
                range_ /= pivotHigh;
                const uint32_t upper = low_ / range_;
                low_ -= upper * range_;
                Normalise();
                range_ /= scale;
                const uint32_t lower = low_ / range_;
                low_ -= lower * range_;
                base = upper * scale + lower;
            } else {
                Normalise();
                range_ /= pivot;
                base = low_ / range_;
                low_ -= base * range_;
            }
            value = overflow * pivot + base;
        } else {
            uint32_t count;
            uint32_t overflow;
            if (s == 63) {
                count = ReadRangeBits(5);
                overflow = 0;
            } else {
                count = st.k >= 1 ? st.k - 1 : 0;
                overflow = s;
            }
            uint32_t bitsValue;
            if (count <= 16) {
                if (count == 0) {
                    ++paths.zeroCount;
                }
                bitsValue = ReadRangeBits(count);
            } else {
                ++paths.longCount;
                const uint32_t lowPart = ReadRangeBits(16);
                const uint32_t highPart = ReadRangeBits(count - 16);
                bitsValue = (highPart << 16) | lowPart;
            }
            value = bitsValue + (count >= 32 ? 0 : overflow << count);
        }

        const auto signedValue = static_cast<int32_t>(value);
        const int32_t half = static_cast<int32_t>(value + 1u) / 2;  // wraps for 2^31 - 1
        st.runningSum = st.runningSum + static_cast<uint32_t>(half) - ((st.runningSum + 16) >> 5);
        if (st.runningSum < Threshold(st.k)) {
            --st.k;
        } else if (st.runningSum >= Threshold(st.k + 1)) {
            ++st.k;
        }
        return (value & 1) ? (signedValue >> 1) + 1 : -(signedValue >> 1);
    }

    void EndFrame() {
        int steps = 0;
        while (range_ <= (1u << 23)) {
            ++byte_;
            range_ <<= 8;
            ++steps;
        }
        ++paths.tailSteps[std::min(steps, 3)];
        if (version_ <= 3950) {
            byte_ -= 2;
        }
    }

    size_t Position() const { return byte_; }
    bool Overran() const { return overran_; }
    PathCounts paths;

  private:
    struct State {
        uint32_t k;
        uint32_t runningSum;
    };

    static uint32_t Threshold(uint32_t k) { return k >= 1 && k <= 27 ? 1u << (k + 4) : 0; }

    uint8_t TakeByte() {
        if (byte_ >= stream_.size()) {
            overran_ = true;
            ++byte_;
            return 0;
        }
        return stream_[byte_++];
    }
    void Normalise() {
        while (range_ <= (1u << 23)) {
            lastByte_ = (lastByte_ << 8) | TakeByte();
            low_ = (low_ << 8) | ((lastByte_ >> 1) & 255);
            range_ <<= 8;
        }
    }
    uint32_t PeekFrequency(unsigned shift) {
        Normalise();
        range_ >>= shift;
        return low_ / range_;
    }
    uint32_t ReadRangeBits(unsigned n) {
        Normalise();
        range_ >>= n;
        const uint32_t r = low_ / range_;
        low_ -= r * range_;
        return r;
    }

    static constexpr uint32_t kCum3990[65] = {
        0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351, 65416, 65447,
        65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493, 65494, 65495, 65496, 65497,
        65498, 65499, 65500, 65501, 65502, 65503, 65504, 65505, 65506, 65507, 65508, 65509, 65510,
        65511, 65512, 65513, 65514, 65515, 65516, 65517, 65518, 65519, 65520, 65521, 65522, 65523,
        65524, 65525, 65526, 65527, 65528, 65529, 65530, 65531, 65532, 65533, 65534, 65535, 65536};
    static constexpr uint32_t kCum3930[65] = {
        0,     14824, 28224, 39348, 47855, 53994, 58171, 60926, 62682, 63786, 64463, 64878, 65126,
        65276, 65365, 65419, 65450, 65469, 65480, 65487, 65491, 65493, 65494, 65495, 65496, 65497,
        65498, 65499, 65500, 65501, 65502, 65503, 65504, 65505, 65506, 65507, 65508, 65509, 65510,
        65511, 65512, 65513, 65514, 65515, 65516, 65517, 65518, 65519, 65520, 65521, 65522, 65523,
        65524, 65525, 65526, 65527, 65528, 65529, 65530, 65531, 65532, 65533, 65534, 65535, 65536};

    const std::vector<uint8_t>& stream_;
    int version_;
    size_t byte_ = 0;
    bool overran_ = false;
    uint32_t low_ = 0;
    uint32_t range_ = 0;
    uint32_t lastByte_ = 0;
    State states_[2] = {};
};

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
    const int kind = static_cast<int>(rng() % 7);
    std::uniform_int_distribution<int32_t> full(
        newerCode ? CRangeEncoder::kMinResidual : -(1 << 26),
        newerCode ? CRangeEncoder::kMaxResidual : (1 << 26));
    const double sigma[] = {0.0, 2.0, 300.0, 40000.0, 3.0e6, 0.0, 0.0};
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
        const size_t blocks = (rng() % 6 == 0) ? 0 : 1 + rng() % 400;
        frame.residuals =
            MakeResiduals(rng, blocks * static_cast<size_t>(frame.channels), newerCode);
        frames.push_back(std::move(frame));
    }
    return frames;
}

CBitWriter EncodeFrames(int version, const std::vector<TestFrame>& frames,
                        std::vector<size_t>* starts) {
    CBitWriter writer;
    CRangeEncoder encoder(version, &writer);
    for (size_t f = 0; f < frames.size(); ++f) {
        const TestFrame& frame = frames[f];
        starts->push_back(writer.Size());
        writer.PutWord(frame.crcWord);
        if (frame.crcWord >> 31) {
            writer.PutWord(frame.specialCodes);
        }
        encoder.BeginFrame();
        for (size_t i = 0; i < frame.residuals.size(); ++i) {
            const auto channel =
                (frame.channels == 2 && i % 2 == 1) ? CRangeEncoder::kY : CRangeEncoder::kX;
            encoder.EncodeResidual(channel, frame.residuals[i]);
        }
        uint8_t following[2] = {};
        if (f + 1 < frames.size()) {
            following[0] = static_cast<uint8_t>(frames[f + 1].crcWord >> 24);
            following[1] = static_cast<uint8_t>(frames[f + 1].crcWord >> 16);
        }
        encoder.EndFrame(f + 1 < frames.size() ? following : nullptr);
    }
    return writer;
}

TEST(RangeEncoder, RandomFramesDecodeBackInEveryGeneration) {
    for (int version : {3930, 3949, 3950, 3951, 3980, 3989, 3990, 3999}) {
        ReferenceReader::PathCounts total;
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(testing::Message() << "version " << version << ", seed " << seed);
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

            ReferenceReader reader(stream, version);
            for (size_t f = 0; f < frames.size(); ++f) {
                const TestFrame& frame = frames[f];
                ASSERT_EQ(reader.Position(), starts[f]) << "frame " << f;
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
            EXPECT_EQ(reader.Position(), framesEnd);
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
        CMemoryIO io(EncodeFrames(version, frames, &starts).FileBytes());
        ASSERT_GT(io.Bytes().size(), 3u * 16384u);

        CUnBitArray reader;
        ASSERT_EQ(reader.InitBuffer(&io, 16384, version), 0);
        ASSERT_EQ(reader.LoadBuffer(0, 0), 0);
        ResidualCoderState x;
        ResidualCoderState y;
        for (size_t f = 0; f < frames.size(); ++f) {
            const TestFrame& frame = frames[f];
            ASSERT_EQ(reader.ReadValue(0, 0, 0), frame.crcWord) << "frame " << f;
            if (frame.crcWord >> 31) {
                ASSERT_EQ(reader.ReadValue(0, 0, 0), frame.specialCodes) << "frame " << f;
            }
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

TEST(RangeEncoder, RefusesResidualsTheSignMappingCannotCarry) {
    for (int version : {3930, 3990}) {
        SCOPED_TRACE(version);
        const std::vector<int32_t> extremes = {CRangeEncoder::kMaxResidual,
                                               CRangeEncoder::kMinResidual, 0,
                                               CRangeEncoder::kMaxResidual};
        CBitWriter writer;
        CRangeEncoder encoder(version, &writer);
        writer.PutWord(0x12345678);
        encoder.BeginFrame();
        for (int32_t r : extremes) {
            encoder.EncodeResidual(CRangeEncoder::kX, r);
        }
        for (int32_t bad :
             {CRangeEncoder::kMaxResidual + 1, CRangeEncoder::kMinResidual - 1,
              std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
            EXPECT_THROW(encoder.EncodeResidual(CRangeEncoder::kX, bad), EncodeError) << bad;
        }
        encoder.EndFrame(nullptr);

        ReferenceReader reader(writer.StreamBytes(), version);
        EXPECT_EQ(reader.ReadWord(), 0x12345678u);
        reader.BeginFrame();
        for (int32_t r : extremes) {
            EXPECT_EQ(reader.DecodeResidual(0), r);
        }
        EXPECT_FALSE(reader.Overran());
    }
}

TEST(BitWriter, FileLayoutStoresEachStreamWordLittleEndianAndPadsTheLast) {
    CBitWriter writer;
    writer.PutWord(0x11223344);
    writer.PutByte(0xAA);
    writer.PutByte(0xBB);
    const std::vector<uint8_t> expected = {0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0xBB, 0xAA};
    EXPECT_EQ(writer.FileBytes(), expected);
}

}  // namespace
}  // namespace audiodec

#endif  // AUDIODEC_HAVE_ENCODER
