#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/MediaSuite.h"
#include "support/StreamHandle.h"

// Seeks at the stream's own rate against a decode from the start, over the rates, modes and bit
// rates an MP3 file can have: every frame after SeekFrame(k) is the one a decode from the start
// delivers at k, bit for bit.

namespace {

using Input = audiodec::test::StreamInput;

struct SeekCase {
    const char* name;
    int rate;
    int channels;
    const char* lameOptions;
};

// MPEG-1 (32 to 48 kHz), MPEG-2 (16 to 24 kHz) and MPEG-2.5 (8 to 12 kHz), mono, stereo and joint
// stereo, from the lowest bit rate each allows to the highest; VBR and CRC-protected frames.
const SeekCase kSeekCases[] = {
    {"48k_joint_320", 48000, 2, "-m j -b 320"}, {"48k_mono_32", 48000, 1, "-m m -b 32"},
    {"44k_stereo_32", 44100, 2, "-m s -b 32"},  {"44k_joint_vbr", 44100, 2, "-m j -V 2"},
    {"32k_mono_320", 32000, 1, "-m m -b 320"},  {"32k_joint_crc", 32000, 2, "-m j -b 96 -p"},
    {"24k_mono_64", 24000, 1, "-m m -b 64"},    {"24k_joint_160", 24000, 2, "-m j -b 160"},
    {"22k_mono_128", 22050, 1, "-m m -b 128"},  {"22k_stereo_8", 22050, 2, "-m s -b 8"},
    {"16k_mono_32", 16000, 1, "-m m -b 32"},    {"16k_joint_vbr", 16000, 2, "-m j -V 6"},
    {"12k_stereo_64", 12000, 2, "-m s -b 64"},  {"11k_joint_32", 11025, 2, "-m j -b 32 -p"},
    {"8k_mono_8", 8000, 1, "-m m -b 8"},        {"8k_mono_vbr", 8000, 1, "-m m -V 9"},
};

class MP3SeekExactTest
    : public audiodec::test::MediaSuite<MP3SeekExactTest, audiodec::test::Encoder::Lame> {
  public:
    static void Make(audiodec::test::TempDir& dir, std::map<std::string, std::string>& files) {
        for (const SeekCase& c : kSeekCases) {
            // The rate is kept as asked: lame would pick a lower one for the low bit rates.
            const std::string options = std::string(c.lameOptions) + " --resample " +
                                        std::to_string(c.rate / 1000.0).substr(0, 6);
            files[c.name] =
                audiodec::test::MakeMp3(dir, c.name, c.rate, c.channels, c.rate * 4 + 333, options);
        }
    }
};

class Opened : public audiodec::test::StreamHandle<audiodec::test::Mp3Family> {
  public:
    Opened(const std::string& path, Input input)
        : StreamHandle(path, input, AUDIODEC_SAMPLE_DEFAULT, 4096, true) {}
};

// Up to `frames` frames (all there are when -1) from where the handle is.
std::vector<int16_t> ReadFrames(MP3Decoder* decoder, int64_t frames) {
    const int channels = MP3DecoderGetChannels(decoder);
    std::vector<int16_t> out;
    std::vector<int16_t> chunk(static_cast<size_t>(4096 * channels));
    for (int64_t have = 0; frames < 0 || have < frames;) {
        const int64_t want = frames < 0 ? 4096 : std::min<int64_t>(frames - have, 4096);
        const int got = MP3DecoderRead(decoder, chunk.data(), static_cast<int>(want));
        if (got <= 0) {
            break;
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + got * channels);
        have += got;
    }
    return out;
}

// Where the stream's MPEG frames begin on the output's timeline: multiples of the frame's
// samples, less the gapless trim at the start.
struct Layout {
    int64_t samplesPerFrame = 0;
    int64_t leadingTrim = 0;
};

Layout LayoutOf(const std::string& path) {
    Layout layout;
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_open(handle, path.c_str()) == MPG123_OK &&
        mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK) {
        long encoderDelay = 0;
        long decoderDelay = 0;
        mpg123_getstate(handle, MPG123_ENC_DELAY, &encoderDelay, nullptr);
        mpg123_getstate(handle, MPG123_DEC_DELAY, &decoderDelay, nullptr);
        layout.samplesPerFrame = mpg123_spf(handle);
        layout.leadingTrim = encoderDelay + decoderDelay;
    }
    mpg123_delete(handle);
    return layout;
}

// Random targets from a fixed seed, the ends, and the first samples around frame boundaries.
std::vector<int64_t> Targets(const Layout& layout, int64_t total, uint32_t seed) {
    std::vector<int64_t> targets = {0, 1, total - 1, total};
    for (const int64_t frame : {1, 2, 3, 4, 9, 10, 17, 33, 34}) {
        const int64_t edge = frame * layout.samplesPerFrame - layout.leadingTrim;
        for (const int64_t near : {edge - 1, edge, edge + 1}) {
            if (near >= 0 && near <= total) {
                targets.push_back(near);
            }
        }
    }
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> anywhere(0, total);
    for (int i = 0; i < 300; ++i) {
        targets.push_back(anywhere(random));
    }
    return targets;
}

TEST_F(MP3SeekExactTest, EverySeekIsTheDecodeFromTheStart) {
    for (const SeekCase& c : kSeekCases) {
        SCOPED_TRACE(c.name);
        const std::string& path = files_[c.name];
        Opened whole(path, Input::Path);
        ASSERT_TRUE(whole.ok());
        ASSERT_EQ(MP3DecoderGetSampleRate(whole.get()), c.rate);
        const int channels = MP3DecoderGetChannels(whole.get());
        ASSERT_EQ(channels, c.channels);
        const std::vector<int16_t> reference = ReadFrames(whole.get(), -1);
        const auto total = static_cast<int64_t>(reference.size()) / channels;
        const Layout layout = LayoutOf(path);
        ASSERT_GT(layout.samplesPerFrame, 0);

        for (const Input input : {Input::Path, Input::Memory, Input::SeekableIo}) {
            SCOPED_TRACE(audiodec::test::Name(input));
            Opened opened(path, input);
            ASSERT_TRUE(opened.ok());
            ASSERT_EQ(MP3DecoderGetTotalFrames(opened.get()), total);
            int wrong = 0;
            for (const int64_t target :
                 Targets(layout, total, 11u + static_cast<uint32_t>(c.rate))) {
                ASSERT_EQ(MP3DecoderSeekFrame(opened.get(), target), 0) << target;
                ASSERT_EQ(MP3DecoderTellFrame(opened.get()), target);
                // Past the frame the seek restarts in, and past the next frame boundary.
                const int64_t want =
                    std::min<int64_t>(2 * layout.samplesPerFrame + 100, total - target);
                const std::vector<int16_t> got = ReadFrames(opened.get(), want);
                const bool same =
                    static_cast<int64_t>(got.size()) == want * channels &&
                    std::equal(got.begin(), got.end(), reference.begin() + target * channels);
                if (!same && ++wrong <= 3) {
                    ADD_FAILURE() << "seek to " << target
                                  << " differs from the decode from the start";
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

}  // namespace
