/*
 * Builds MP3 files from a table of encoder settings and checks the decoder's PCM, positions and
 * error codes for path, memory and host-stream input. The tests fetch an encoded file by case name
 * from files_, open it through Opened, drain it with ReadAll or the block loop, and compare byte
 * vectors with a second decode. Output that is not resampled must match bit for bit, while
 * resampled output after a seek gets a small tolerance. A handle needs its sample format and
 * source-format choice before setup, and setup before reading or seeking.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/EncodedMedia.h"
#include "support/HostStream.h"
#include "support/MediaSuite.h"
#include "support/Mp3Reference.h"
#include "support/StreamHandle.h"
#include "support/TempDir.h"

// The MP3 family's host interface against two independent answers: the classic DecodeBlock loop
// (whose bytes the other suite checks against libmpg123) and libmpg123 driven directly.

namespace {

using audiodec::test::HostStream;
using audiodec::test::Mp3Reference;
using audiodec::test::Mp3Run;
using audiodec::test::ReadFileBytes;
using audiodec::test::TempDir;
using audiodec::test::WriteFileBytes;

using Input = audiodec::test::StreamInput;
const auto& kInputs = audiodec::test::kStreamInputs;
using audiodec::test::Name;

// Braced initialisers in the tests fill these fields by position. The defaults ask for 16-bit
// samples at 44.1 kHz stereo, the same output the classic block loop gives.
struct Options {
    bool keep = false;
    int format = AUDIODEC_SAMPLE_DEFAULT;
};

// Callback reads of odd short lengths, so the decoder must follow them up.
class Opened : public audiodec::test::StreamHandle<audiodec::test::Mp3Family> {
  public:
    Opened(const std::string& path, Input input, Options options = {})
        : StreamHandle(path, input, options.format, 1000, options.keep) {}
};

// Size of one frame across all channels. The float and 32-bit formats both take four bytes a
// sample, so stereo is 4 bytes in the default format and 8 in the other two. The channel count
// comes from the decoder, so a kept mono stream gives 2 or 4.
int FrameBytes(MP3Decoder* decoder, int format) {
    return MP3DecoderGetChannels(decoder) * (format == AUDIODEC_SAMPLE_DEFAULT ? 2 : 4);
}

// Everything Read delivers, in calls of sizes drawn from a seeded generator (1 to 5000 frames).
std::vector<uint8_t> ReadAll(MP3Decoder* decoder, int format, uint32_t seed = 1) {
    // A fixed seed makes a failing sequence of read sizes repeatable.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> size(1, 5000);
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk;
    // The cap on calls ends the test even if Read keeps returning data without reaching the end.
    for (int calls = 0; calls < 1000000; ++calls) {
        const int frames = size(random);
        const int frameBytes = FrameBytes(decoder, format);
        // The buffer holds exactly the frames asked for, at most 5000, which is 40000 bytes for
        // stereo float.
        chunk.assign(static_cast<size_t>(frames * frameBytes), 0);
        const int got = MP3DecoderRead(decoder, chunk.data(), frames);
        // Zero is the normal end and a negative value an error. An error is reported here, yet the
        // bytes gathered so far are still returned, so the caller's comparison shows how far
        // decoding came.
        if (got <= 0) {
            EXPECT_EQ(got, 0) << "Read failed";
            break;
        }
        EXPECT_LE(got, frames);
        out.insert(out.end(), chunk.begin(), chunk.begin() + got * frameBytes);
    }
    return out;
}

// Collects the classic interface's output from the decoder's current position. DecodeBlock returns
// a byte count, not frames, and leaves its data in the decoder's own buffer, which the next call
// reuses; the bytes are therefore copied out before going on.
std::vector<uint8_t> DecodeBlockLoop(MP3Decoder* decoder) {
    std::vector<uint8_t> out;
    // The pointer is fetched once, so the loop relies on the buffer staying at one address between
    // calls.
    const uint8_t* buffer = MP3DecoderGetBuffer(decoder);
    for (int bytes; (bytes = MP3DecoderDecodeBlock(decoder)) > 0;) {
        out.insert(out.end(), buffer, buffer + bytes);
    }
    return out;
}

// Opens a fresh handle, so the result starts at frame zero whatever other handles have done.
// EXPECT is used since a fatal gtest assertion cannot stand in a function that returns a value.
std::vector<uint8_t> ClassicPcm(const std::string& path) {
    Opened classic(path, Input::Path);
    EXPECT_TRUE(classic.ok());
    return DecodeBlockLoop(classic.get());
}

// libmpg123 reading the file itself, gapless: the stream's own rate and channels (what
// `mpg123 -s` writes) or 44.1 kHz stereo for a 44.1 kHz file, in 16-bit or float.
using Direct = Mp3Run;

// The reference's result is joined to a single run, so callers have one rate and one block of
// samples to compare against.
Direct DecodeDirect(const std::string& path, bool keep, bool asFloat) {
    return Mp3Reference::Joined(Mp3Reference(keep, asFloat).DecodeFile(path));
}

// The rate and channels describe the signal given to the encoder. The encoder may pick another
// stream rate, so tests that depend on the real rate ask DecodeDirect; the channel count is taken
// as it stands here.
struct Mp3Case {
    const char* name;
    int rate;
    int channels;
    const char* lameOptions;
};

// 44.1 kHz files come out at their own rate; the others are resampled unless the stream's own
// format is kept. Low bit rates make the bit reservoir reach back over many frames.
const Mp3Case kCases[] = {
    {"cbr128", 44100, 2, "-b 128"},
    {"vbr", 44100, 2, "-V 4"},
    {"mono", 44100, 1, "-b 96 -m m"},
    {"cbr32", 44100, 2, "-b 32 --resample 44.1"},
    {"notag", 44100, 2, "-t -b 112"},
    {"id3v2", 44100, 2, "-b 128 --add-id3v2 --tt Title --pad-id3v2-size 3000"},
    {"rate48000", 48000, 2, "-b 128"},
    {"rate22050", 22050, 2, "-b 64"},
    {"rate24000", 24000, 2, "-b 48"},
    {"rate24000mono", 24000, 1, "-b 16 -m m"},
    {"rate8000", 8000, 1, "-b 8"},
};

// Files are stored under their case names, the same keys the tests use with files_, so renaming a
// case means changing the tests that name it directly.
class MP3HostTest : public audiodec::test::MediaSuite<MP3HostTest, audiodec::test::Encoder::Lame> {
  public:
    static void Make(TempDir& dir, std::map<std::string, std::string>& files) {
        for (const Mp3Case& c : kCases) {
            // Lengths that are no whole number of MPEG frames, so trimming shows.
            const int frames = c.rate * 3 + c.rate / 7 + 77;
            files[c.name] =
                audiodec::test::MakeMp3(dir, c.name, c.rate, c.channels, frames, c.lameOptions);
        }
    }
};

TEST_F(MP3HostTest, EveryInputReadsTheBytesOfTheDecodeBlockLoop) {
    for (const Mp3Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> classic = ClassicPcm(files_[c.name]);
        // One second of 16-bit stereo at 44.1 kHz. The sources last a little over three seconds,
        // so this stops two empty or badly cut results from passing as equal.
        ASSERT_GT(classic.size(), 44100u * 4);
        for (const Input input : kInputs) {
            SCOPED_TRACE(Name(input));
            Opened opened(files_[c.name], input);
            ASSERT_TRUE(opened.ok());
            // The default output is 44.1 kHz stereo even for the mono and 8 kHz cases.
            EXPECT_EQ(MP3DecoderGetSampleRate(opened.get()), 44100);
            EXPECT_EQ(MP3DecoderGetChannels(opened.get()), 2);
            const std::vector<uint8_t> read = ReadAll(opened.get(), AUDIODEC_SAMPLE_DEFAULT);
            // The sizes are compared first for a readable message; the contents go through
            // EXPECT_TRUE so that a mismatch does not print whole vectors.
            ASSERT_EQ(read.size(), classic.size());
            EXPECT_TRUE(read == classic);
            EXPECT_EQ(MP3DecoderTellFrame(opened.get()), static_cast<int64_t>(read.size() / 4));
            // At the end of the stream a request for zero frames is valid even with a null buffer,
            // and gives 0 rather than an argument error.
            EXPECT_EQ(MP3DecoderRead(opened.get(), nullptr, 0), 0);
        }
    }
}

TEST_F(MP3HostTest, TotalFramesIsWhatReadDelivers) {
    for (const Mp3Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(keep ? "source format" : "44.1 kHz stereo");
            for (const Input input : kInputs) {
                SCOPED_TRACE(Name(input));
                Opened opened(files_[c.name], input, {keep, AUDIODEC_SAMPLE_DEFAULT});
                ASSERT_TRUE(opened.ok());
                // Asked before any read, so the count of delivered frames also shows that finding
                // the total leaves the position at the start.
                const int64_t total = MP3DecoderGetTotalFrames(opened.get());
                const int frameBytes = FrameBytes(opened.get(), AUDIODEC_SAMPLE_DEFAULT);
                const auto delivered =
                    static_cast<int64_t>(ReadAll(opened.get(), AUDIODEC_SAMPLE_DEFAULT).size() /
                                         static_cast<size_t>(frameBytes));
                if (input == Input::UnseekableIo) {
                    EXPECT_EQ(total, -1);
                    // The error is read after the whole stream has been drained, so the successful
                    // reads in between must leave it in place.
                    EXPECT_EQ(MP3DecoderGetError(opened.get()), AUDIODEC_E_UNSEEKABLE);
                } else {
                    EXPECT_EQ(total, delivered);
                }
            }
        }
    }
}

}  // namespace

namespace {

// Largest difference between two runs of 16-bit samples, and where the first one above `limit`
// lies (in frames; -1 when none).
struct Difference {
    int largest = 0;
    int64_t firstFrameAbove = -1;
    int64_t differing = 0;  // samples
};

// Both buffers must hold at least frames * channels 16-bit samples. The index runs over samples,
// not frames: in stereo, sample 7 belongs to frame 7 / 2 = 3.
Difference Compare16(const uint8_t* a, const uint8_t* b, size_t frames, int channels, int limit) {
    Difference d;
    for (size_t i = 0; i < frames * static_cast<size_t>(channels); ++i) {
        int16_t x;
        int16_t y;
        // Copying the bytes avoids reading an int16_t through a pointer that may not be aligned
        // for it.
        std::memcpy(&x, a + 2 * i, 2);
        std::memcpy(&y, b + 2 * i, 2);
        // The difference is taken in int, as -32768 against 32767 gives 65535, which does not fit
        // in 16 bits.
        const int diff = std::abs(int{x} - int{y});
        d.largest = std::max(d.largest, diff);
        d.differing += diff != 0;
        if (diff > limit && d.firstFrameAbove < 0) {
            d.firstFrameAbove = static_cast<int64_t>(i / static_cast<size_t>(channels));
        }
    }
    return d;
}

TEST_F(MP3HostTest, SeeksLandOnTheFramesOfADecodeFromTheStart) {
    for (const Mp3Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(keep ? "source format" : "44.1 kHz stereo");
            // The direct decode keeps the source format to learn the stream's real rate. Only
            // output that is converted to 44.1 kHz gets the looser comparison further down.
            const bool resampled = !keep && DecodeDirect(files_[c.name], true, false).rate != 44100;
            Opened whole(files_[c.name], Input::Path, {keep, AUDIODEC_SAMPLE_DEFAULT});
            ASSERT_TRUE(whole.ok());
            // The reference uses the same keep setting as the seeking handles, so a target frame
            // number means the same place in both.
            const std::vector<uint8_t> reference = ReadAll(whole.get(), AUDIODEC_SAMPLE_DEFAULT);
            const int channels = MP3DecoderGetChannels(whole.get());
            const size_t frameBytes = 2 * static_cast<size_t>(channels);
            const auto total = static_cast<int64_t>(reference.size() / frameBytes);

            for (const Input input : {Input::Path, Input::Memory, Input::SeekableIo}) {
                SCOPED_TRACE(Name(input));
                Opened opened(files_[c.name], input, {keep, AUDIODEC_SAMPLE_DEFAULT});
                ASSERT_TRUE(opened.ok());
                // The seed depends on the case alone, so the three inputs of a case get the same
                // targets, and it is part of the trace for replaying a failure.
                const uint32_t seed = 77 + static_cast<uint32_t>(c.rate);
                std::mt19937 random(seed);
                // Both ends are inclusive: a seek to total is valid and leaves nothing to read.
                std::uniform_int_distribution<int64_t> anywhere(0, total);
                // Forward and backward on one handle, the start and the end included.
                std::vector<int64_t> targets = {
                    anywhere(random), 0,        anywhere(random), total, anywhere(random),
                    anywhere(random), total - 1};
                for (const int64_t target : targets) {
                    SCOPED_TRACE("seek to " + std::to_string(target) + ", seed " +
                                 std::to_string(seed));
                    ASSERT_EQ(MP3DecoderSeekFrame(opened.get(), target), 0);
                    EXPECT_EQ(MP3DecoderTellFrame(opened.get()), target);
                    // Near the end fewer frames remain: a target of total - 1 wants one frame and
                    // a target of total wants none, which skips the read loop.
                    const int64_t want = std::min<int64_t>(3000, total - target);
                    // The extra frame keeps the buffer from being empty when nothing is wanted, so
                    // its data pointer stays usable in the comparison.
                    std::vector<uint8_t> got(static_cast<size_t>(want + 1) * frameBytes);
                    int64_t have = 0;
                    // Read may return fewer frames than asked, so the loop goes on until the
                    // wanted stretch is full. A zero before that is a failure, since the total
                    // promised more.
                    while (have < want) {
                        const int n = MP3DecoderRead(
                            opened.get(), got.data() + static_cast<size_t>(have) * frameBytes,
                            static_cast<int>(want - have));
                        ASSERT_GT(n, 0);
                        have += n;
                    }
                    EXPECT_EQ(MP3DecoderTellFrame(opened.get()), target + want);
                    const uint8_t* expected =
                        reference.data() + static_cast<size_t>(target) * frameBytes;
                    if (!resampled) {
                        EXPECT_EQ(std::memcmp(got.data(), expected,
                                              static_cast<size_t>(want) * frameBytes),
                                  0);
                    } else {
                        // The documented bound: one step of the 16-bit output, rarely.
                        const Difference d =
                            Compare16(got.data(), expected, static_cast<size_t>(want), channels, 0);
                        EXPECT_LE(d.largest, 1);
                        // At most one sample in 200 may differ: 3000 stereo frames are 6000
                        // samples, so 30 may. For a single frame the limit rounds down to none.
                        EXPECT_LE(d.differing * 200, want * channels);
                    }
                }
                // After the last target, Read delivers exactly the rest.
                std::vector<uint8_t> rest(4096 * frameBytes);
                // Counts the frames already read after the last seek. That target is total - 1, so
                // one frame has been taken and the loop below should add nothing.
                int64_t after = 3000 <= total - targets.back() ? 3000 : total - targets.back();
                for (int n; (n = MP3DecoderRead(opened.get(), rest.data(), 4096)) > 0;) {
                    after += n;
                }
                EXPECT_EQ(targets.back() + after, total);
            }
        }
    }
}

}  // namespace

namespace {

// The index counts samples across channels, not frames, and must lie below pcm.size() / 2.
int16_t Sample16(const std::vector<uint8_t>& pcm, size_t i) {
    int16_t v;
    std::memcpy(&v, pcm.data() + 2 * i, 2);
    return v;
}

TEST_F(MP3HostTest, SampleFormatsAndTheSourceFormatFollowLibmpg123) {
    for (const Mp3Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(keep ? "source format" : "44.1 kHz stereo");
            // The encoder may have chosen a rate of its own: the stream's rate is libmpg123's.
            const Direct direct16 = DecodeDirect(files_[c.name], keep, false);
            // True when no resampling takes place, the only situation in which the decoder's bytes
            // can be held against libmpg123's directly.
            const bool native = keep || direct16.rate == 44100;
            // Indexed by the format constants themselves, so the three must stay distinct values
            // from 0 to 2.
            std::vector<uint8_t> byFormat[3];
            for (const int format :
                 {AUDIODEC_SAMPLE_DEFAULT, AUDIODEC_SAMPLE_F32, AUDIODEC_SAMPLE_S32}) {
                Opened opened(files_[c.name], Input::Memory, {keep, format});
                ASSERT_TRUE(opened.ok());
                EXPECT_EQ(MP3DecoderGetSampleRate(opened.get()), keep ? direct16.rate : 44100);
                // Kept streams retain their channel count, while the default output turns mono
                // into stereo.
                EXPECT_EQ(MP3DecoderGetChannels(opened.get()), keep ? c.channels : 2);
                byFormat[format] = ReadAll(opened.get(), format, 3);
            }
            const std::vector<uint8_t>& s16 = byFormat[AUDIODEC_SAMPLE_DEFAULT];
            const std::vector<uint8_t>& f32 = byFormat[AUDIODEC_SAMPLE_F32];
            const std::vector<uint8_t>& s32 = byFormat[AUDIODEC_SAMPLE_S32];
            const size_t samples = s16.size() / 2;
            ASSERT_EQ(f32.size(), samples * 4);
            ASSERT_EQ(s32.size(), samples * 4);
            // Mismatches are counted rather than asserted one by one, so a broken conversion gives
            // one message instead of one for each sample.
            size_t wrongS32 = 0;
            size_t wrongRounding = 0;
            for (size_t i = 0; i < samples; ++i) {
                int32_t wide;
                std::memcpy(&wide, s32.data() + 4 * i, 4);
                // The 32-bit output is the 16-bit sample in the upper half with zeros below: -1
                // becomes -65536, and -32768 becomes exactly the lowest int32_t, so the product
                // cannot overflow.
                wrongS32 += wide != int32_t{Sample16(s16, i)} * 65536;
                float value;
                std::memcpy(&value, f32.data() + 4 * i, 4);
                // The 16-bit output is the float output rounded: what full scale +-1.0 means.
                const float scaled = std::nearbyint(value * 32768.0f);
                // Clamping comes before the conversion to int because decoded peaks can reach or
                // pass full scale: 1.0 scales to 32768 and must become 32767, while -1.0 fits as
                // -32768.
                const int rounded = static_cast<int>(std::clamp(scaled, -32768.0f, 32767.0f));
                wrongRounding += rounded != Sample16(s16, i);
            }
            EXPECT_EQ(wrongS32, 0u);
            EXPECT_EQ(wrongRounding, 0u);
            if (native) {
                // At the stream's own rate both are libmpg123's own output.
                const Direct directFloat = DecodeDirect(files_[c.name], keep, true);
                EXPECT_TRUE(s16 == direct16.pcm);
                EXPECT_TRUE(f32 == directFloat.pcm);
            }
        }
    }
}

// Read and DecodeBlock share one position: any mix of them gives the bytes of either alone.
TEST_F(MP3HostTest, ReadAndDecodeBlockMix) {
    for (const char* name : {"cbr128", "rate22050"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> classic = ClassicPcm(files_[name]);
        for (const Input input : {Input::Path, Input::SeekableIo}) {
            SCOPED_TRACE(Name(input));
            Opened opened(files_[name], input);
            ASSERT_TRUE(opened.ok());
            std::vector<uint8_t> mixed;
            // Room for 777 frames of 16-bit stereo. That is no multiple of the 1152 samples in an
            // MPEG frame, so the switches between the two calls fall inside frames.
            std::vector<uint8_t> chunk(4 * 777);
            const uint8_t* buffer = MP3DecoderGetBuffer(opened.get());
            for (int step = 0; step < 100000; ++step) {
                int bytes = 0;
                // Two reads are followed by one block decode, which has to continue exactly where
                // the second read stopped.
                if (step % 3 == 2) {
                    bytes = MP3DecoderDecodeBlock(opened.get());
                    // A negative result is treated as zero here so that the copied range stays
                    // valid; the assertion after the branch then reports the error for both kinds
                    // of call.
                    mixed.insert(mixed.end(), buffer, buffer + std::max(bytes, 0));
                } else {
                    const int frames = MP3DecoderRead(opened.get(), chunk.data(), 777);
                    bytes = 4 * frames;
                    mixed.insert(mixed.end(), chunk.begin(), chunk.begin() + std::max(bytes, 0));
                }
                ASSERT_GE(bytes, 0);
                // A zero from either call ends the mix. If one of them stopped early while the
                // other still had data, the comparison with the classic bytes would fail.
                if (bytes == 0) {
                    break;
                }
                EXPECT_EQ(MP3DecoderTellFrame(opened.get()),
                          static_cast<int64_t>(mixed.size() / 4));
            }
            EXPECT_TRUE(mixed == classic);
        }
    }
}

TEST_F(MP3HostTest, FailuresSayWhy) {
    const std::string text = dir_->File("words.txt");
    const std::string words(5000, 'w');
    WriteFileBytes(text, std::vector<uint8_t>(words.begin(), words.end()));
    const std::vector<uint8_t> textBytes = ReadFileBytes(text);
    struct SetupCase {
        const char* what;
        std::string path;  // by path, with the source format kept (the stream decoder)
        int error;
    };
    const SetupCase cases[] = {
        {"missing file", dir_->File("absent.mp3"), AUDIODEC_E_NOT_FOUND},
        {"folder", dir_->Path(), AUDIODEC_E_FORMAT},
        {"text file", text, AUDIODEC_E_FORMAT},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool keep : {false, true}) {
            Opened opened(c.path, Input::Path, {keep, AUDIODEC_SAMPLE_DEFAULT});
            // The path is compared as well because the folder case carries the same error code,
            // yet has to fail at setup in both modes.
            if (!keep && c.error == AUDIODEC_E_FORMAT && c.path == text) {
                // The classic Setup opens any file and simply delivers nothing from it.
                EXPECT_TRUE(opened.ok());
                EXPECT_EQ(MP3DecoderGetError(opened.get()), 0);
                uint8_t frame[4];
                EXPECT_EQ(MP3DecoderRead(opened.get(), frame, 1), 0);
                EXPECT_EQ(MP3DecoderSeekFrame(opened.get(), 0), AUDIODEC_E_FORMAT);
                continue;
            }
            EXPECT_FALSE(opened.ok());
            EXPECT_EQ(MP3DecoderGetError(opened.get()), c.error);
            // Without a successful setup even an empty request fails, unlike the same call on an
            // open stream, which gives 0.
            EXPECT_EQ(MP3DecoderRead(opened.get(), nullptr, 0), AUDIODEC_E_FAILED);
            EXPECT_EQ(MP3DecoderTellFrame(opened.get()), -1);
            EXPECT_EQ(MP3DecoderGetSampleRate(opened.get()), 0);
        }
    }
    // Through memory and host streams the text is turned down at setup even though the source
    // format is not kept, unlike the same file opened by path.
    for (const Input input : {Input::Memory, Input::SeekableIo, Input::UnseekableIo}) {
        SCOPED_TRACE(Name(input));
        Opened opened(text, input);
        EXPECT_FALSE(opened.ok());
        EXPECT_EQ(MP3DecoderGetError(opened.get()), AUDIODEC_E_FORMAT);
    }

    // A bare handle is used here because these calls have to come before setup. It must be
    // released by hand at the end.
    MP3Decoder* decoder = MP3DecoderNew();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(MP3DecoderSetSampleFormat(decoder, 7), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(MP3DecoderGetError(decoder), AUDIODEC_E_ARGUMENT);
    // Rejected arguments must leave the handle usable, as the same decoder is set up with a real
    // file a few steps later.
    EXPECT_FALSE(MP3DecoderSetupIo(decoder, nullptr, nullptr));
    EXPECT_FALSE(MP3DecoderSetupMemory(decoder, nullptr, 10));
    EXPECT_EQ(MP3DecoderSeekFrame(decoder, 0), AUDIODEC_E_FAILED);
    EXPECT_EQ(MP3DecoderGetTotalFrames(decoder), -1);
    ASSERT_TRUE(MP3DecoderSetup(decoder, files_["cbr128"].c_str()));
    // The output's format is chosen before Setup only.
    EXPECT_LT(MP3DecoderSetSampleFormat(decoder, AUDIODEC_SAMPLE_F32), 0);
    EXPECT_LT(MP3DecoderKeepSourceFormat(decoder, true), 0);
    uint8_t frame[4];
    EXPECT_EQ(MP3DecoderRead(decoder, frame, -1), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(MP3DecoderSeekFrame(decoder, -5), AUDIODEC_E_ARGUMENT);
    const int64_t total = MP3DecoderGetTotalFrames(decoder);
    // The total itself is the last valid target, a position where Read gives 0; one frame beyond
    // it is an argument error.
    EXPECT_EQ(MP3DecoderSeekFrame(decoder, total + 1), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(MP3DecoderSeekFrame(decoder, total), 0);
    EXPECT_EQ(MP3DecoderRead(decoder, frame, 1), 0);
    MP3DecoderDelete(decoder);

    // Unseekable input decodes front to back; what needs seeking says so.
    Opened pipe(files_["cbr128"], Input::UnseekableIo);
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(MP3DecoderSeekFrame(pipe.get(), 10), AUDIODEC_E_UNSEEKABLE);
    EXPECT_EQ(MP3DecoderGetTotalFrames(pipe.get()), -1);
    EXPECT_EQ(MP3DecoderGetError(pipe.get()), AUDIODEC_E_UNSEEKABLE);

    // A host read that fails midway is an input error, after the frames before it.
    std::vector<uint8_t> bytes = ReadFileBytes(files_["cbr128"]);
    HostStream failing(bytes, true);
    MP3Decoder* broken = MP3DecoderNew();
    ASSERT_TRUE(MP3DecoderSetupIo(broken, failing.Io(), failing.User()));
    // The failure is armed only after setup has succeeded, so the error has to surface from Read.
    // The stream object is declared before the decoder is made and outlives it, as the decoder
    // reads through it.
    failing.FailFrom(static_cast<int64_t>(bytes.size() / 2));
    std::vector<uint8_t> chunk(4 * 4096);
    int result = 0;
    int64_t delivered = 0;
    while ((result = MP3DecoderRead(broken, chunk.data(), 4096)) > 0) {
        delivered += result;
    }
    // The loop must end with the error code and not with zero, or a host could take a broken
    // stream for a finished one.
    EXPECT_EQ(result, AUDIODEC_E_IO);
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(MP3DecoderGetError(broken), AUDIODEC_E_IO);
    MP3DecoderDelete(broken);
}

}  // namespace

namespace {

// The float output after a resampled seek stays within float rounding of a continuous decode.
TEST_F(MP3HostTest, ResampledFloatSeeksStayWithinRounding) {
    for (const char* name : {"rate48000", "rate22050", "rate8000"}) {
        SCOPED_TRACE(name);
        Opened whole(files_[name], Input::Memory, {false, AUDIODEC_SAMPLE_F32});
        ASSERT_TRUE(whole.ok());
        const std::vector<uint8_t> bytes = ReadAll(whole.get(), AUDIODEC_SAMPLE_F32);
        // The bytes are copied into a float vector so that samples can be indexed directly; the
        // output is interleaved stereo, hence two floats a frame.
        std::vector<float> reference(bytes.size() / 4);
        std::memcpy(reference.data(), bytes.data(), bytes.size());
        const auto total = static_cast<int64_t>(reference.size() / 2);
        Opened opened(files_[name], Input::Memory, {false, AUDIODEC_SAMPLE_F32});
        ASSERT_TRUE(opened.ok());
        // The targets go backward as well as forward on one handle. Each has to leave at least
        // 4000 frames, and total - 5000 is the closest to the end.
        for (const int64_t target : {total / 3, total / 9, total - 5000, int64_t{777}}) {
            ASSERT_EQ(MP3DecoderSeekFrame(opened.get(), target), 0);
            std::vector<float> got(2 * 4000);
            // One call has to fill the whole request here, since enough frames remain after the
            // target.
            ASSERT_EQ(MP3DecoderRead(opened.get(), got.data(), 4000), 4000);
            double largest = 0.0;
            for (size_t i = 0; i < got.size(); ++i) {
                // The reference index counts floats, so a seek to frame 777 is compared from
                // element 1554 on.
                largest = std::max(
                    largest,
                    std::fabs(double{got[i]} - reference[static_cast<size_t>(2 * target) + i]));
            }
            // Far tighter than the 16-bit bound: one 16-bit step is 1 / 32768, about 3e-5, some
            // thirty times this limit.
            EXPECT_LT(largest, 1e-6) << "seek to " << target;
        }
    }
}

}  // namespace
