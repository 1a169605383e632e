#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/Mp3Reference.h"
#include "support/TempDir.h"

// MP3 files are made by lame from generated signals. The decoded PCM is checked against a direct
// decode of the same file by libmpg123 at the file's own rate: byte for byte when that rate is
// 44.1 kHz, in length otherwise; against the length of the source where the encoder recorded its
// delay and padding; and against the source signal itself, so a wrong rate, a lost or doubled
// piece or swapped channels show even where no exact answer exists.

namespace {

using audiodec::test::Mp3Reference;
using audiodec::test::ReadFileBytes;
using audiodec::test::TempDir;
using audiodec::test::WriteFileBytes;

bool HaveLame() {
    return std::system("command -v lame >/dev/null 2>&1") == 0;
}

void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Two sines (one per channel) with a little seeded noise, 16-bit PCM in a WAV file.
void WriteSignalWav(const std::string& path, int rate, int channels, int frames, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-300, 300);
    std::vector<uint8_t> data;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double hz = c == 0 ? 440.0 : 660.0;
            const double value = 9000.0 * std::sin(2.0 * M_PI * hz * i / rate) + noise(random);
            PutLE(data, static_cast<uint16_t>(static_cast<int16_t>(value)), 2);
        }
    }
    std::vector<uint8_t> wav;
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    PutLE(wav, static_cast<uint32_t>(36 + data.size()), 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLE(wav, 16, 4);
    PutLE(wav, 1, 2);
    PutLE(wav, static_cast<uint32_t>(channels), 2);
    PutLE(wav, static_cast<uint32_t>(rate), 4);
    PutLE(wav, static_cast<uint32_t>(rate * 2 * channels), 4);
    PutLE(wav, static_cast<uint32_t>(2 * channels), 2);
    PutLE(wav, 16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    PutLE(wav, static_cast<uint32_t>(data.size()), 4);
    wav.insert(wav.end(), data.begin(), data.end());
    WriteFileBytes(path, wav);
}

bool Encode(const std::string& options, const std::string& wav, const std::string& mp3) {
    const std::string command =
        "lame --quiet " + options + " '" + wav + "' '" + mp3 + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

struct Decoded {
    std::vector<uint8_t> pcm;
    bool setup = false;
    bool failed = false;       // a negative DecodeBlock result
    bool bufferMoved = false;  // GetBuffer changed between calls
    bool stayedEnded = true;   // calls after the end keep returning 0
};

Decoded DecodeThroughLibrary(const std::string& path) {
    Decoded result;
    MP3Decoder* decoder = MP3DecoderNew();
    if (decoder == nullptr) {
        ADD_FAILURE() << "MP3DecoderNew returned null";
        return result;
    }
    result.setup = MP3DecoderSetup(decoder, path.c_str());
    if (result.setup) {
        const uint8_t* buffer = MP3DecoderGetBuffer(decoder);
        for (int calls = 0; calls < 1000000; ++calls) {
            const int bytes = MP3DecoderDecodeBlock(decoder);
            if (bytes < 0) {
                result.failed = true;
                break;
            }
            if (bytes == 0) {
                break;
            }
            result.bufferMoved |= MP3DecoderGetBuffer(decoder) != buffer;
            result.pcm.insert(result.pcm.end(), buffer, buffer + bytes);
        }
        for (int again = 0; again < 3; ++again) {
            result.stayedEnded &= MP3DecoderDecodeBlock(decoder) == 0;
        }
    }
    MP3DecoderDelete(decoder);
    return result;
}

size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// The same file decoded by libmpg123 reading it itself, at the stream's own rate, as 16-bit
// little-endian stereo.
struct Reference {
    std::vector<uint8_t> pcm;
    long rate = 0;
    size_t Frames() const { return pcm.size() / 4; }
};

Reference DecodeReference(const std::string& path) {
    const auto all = Mp3Reference::Joined(Mp3Reference(false, false).DecodeFile(path));
    return {all.pcm, all.rate};
}

// The library's output against the direct decode: identical at 44.1 kHz, otherwise as long as
// the direct decode converted to 44.1 kHz (within one sample instant).
void ExpectMatchesReference(const std::vector<uint8_t>& pcm, const Reference& reference) {
    ASSERT_FALSE(reference.pcm.empty());
    ASSERT_GT(reference.rate, 0);
    if (reference.rate == 44100) {
        ASSERT_EQ(pcm.size(), reference.pcm.size());
        EXPECT_EQ(FirstDifference(pcm, reference.pcm), reference.pcm.size());
    } else {
        EXPECT_EQ(pcm.size() % 4, 0u);
        const double expected =
            static_cast<double>(reference.Frames()) * 44100.0 / static_cast<double>(reference.rate);
        EXPECT_NEAR(static_cast<double>(pcm.size() / 4), expected, 1.0);
    }
}

// Signal to error ratio of the decoded stereo PCM against the generated sines (without their
// noise), at the best lag up to maxLag sample instants of 44.1 kHz.
double SignalToErrorDb(const std::vector<uint8_t>& pcm, int sourceChannels, int maxLag) {
    const size_t frames = pcm.size() / 4;
    auto sample = [&](size_t frame, int channel) {
        const size_t at = 4 * frame + 2 * static_cast<size_t>(channel);
        return static_cast<double>(static_cast<int16_t>(pcm[at] | (pcm[at + 1] << 8)));
    };
    auto expected = [&](double frame, int channel) {
        const double hz = channel == 1 && sourceChannels == 2 ? 660.0 : 440.0;
        return 9000.0 * std::sin(2.0 * M_PI * hz * frame / 44100.0);
    };
    const size_t margin = 3000;
    if (frames < 2 * margin + 4096 + static_cast<size_t>(maxLag)) {
        ADD_FAILURE() << "too little PCM to compare: " << frames;
        return 0.0;
    }
    auto ratioDb = [&](int lag, size_t from, size_t to, size_t step) {
        double signal = 0.0;
        double error = 0.0;
        for (size_t f = from; f < to; f += step) {
            for (int c = 0; c < 2; ++c) {
                const double want = expected(static_cast<double>(f) - lag, c);
                const double diff = sample(f, c) - want;
                signal += want * want;
                error += diff * diff;
            }
        }
        return 10.0 * std::log10(signal / std::max(error, 1.0));
    };
    // The lag from a short window, the ratio over everything but the ends.
    int bestLag = 0;
    double best = -1e9;
    for (int lag = -std::min(maxLag, 20); lag <= maxLag; ++lag) {
        const double db = ratioDb(lag, margin + static_cast<size_t>(maxLag),
                                  margin + static_cast<size_t>(maxLag) + 4096, 1);
        if (db > best) {
            best = db;
            bestLag = lag;
        }
    }
    return ratioDb(bestLag, margin, frames - margin, 1);
}

struct EncodedCase {
    const char* name;
    int rate;
    int channels;
    const char* lameOptions;
    bool lengthRecorded;  // the encoder wrote its delay and padding into the file
    double minimumSnrDb = 15.0;
};

void PrintTo(const EncodedCase& c, std::ostream* out) {
    *out << c.name << " (" << c.lameOptions << ")";
}

class MP3EncodedTest : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(MP3EncodedTest, MatchesDirectDecodeAndSourceLength) {
    if (!HaveLame()) {
        GTEST_SKIP() << "lame is not installed";
    }
    const EncodedCase& c = GetParam();
    const uint32_t seed = 1234u + static_cast<uint32_t>(c.rate) + static_cast<uint32_t>(c.channels);
    TempDir dir;
    const std::string wav = dir.File("source.wav");
    const std::string mp3 = dir.File("coded.mp3");
    // A length that is no whole number of MPEG frames, so trimming shows.
    const int frames = c.rate + c.rate / 3 + 77;
    WriteSignalWav(wav, c.rate, c.channels, frames, seed);
    ASSERT_TRUE(Encode(c.lameOptions, wav, mp3)) << "lame " << c.lameOptions;

    const Decoded decoded = DecodeThroughLibrary(mp3);
    const Reference reference = DecodeReference(mp3);
    ASSERT_TRUE(decoded.setup);
    EXPECT_FALSE(decoded.failed);
    EXPECT_FALSE(decoded.bufferMoved);
    EXPECT_TRUE(decoded.stayedEnded);
    ASSERT_EQ(reference.rate, c.rate);
    ExpectMatchesReference(decoded.pcm, reference);

    const double expectedFrames = static_cast<double>(frames) * 44100.0 / c.rate;
    const double deliveredFrames = static_cast<double>(decoded.pcm.size()) / 4.0;
    if (c.lengthRecorded) {
        EXPECT_NEAR(deliveredFrames, expectedFrames, 2.0) << "seed " << seed;
    } else {
        EXPECT_GE(deliveredFrames, expectedFrames - 2.0) << "seed " << seed;
    }
    // Without recorded lengths the encoder's delay of about 1100 samples stays in front.
    const int maxLag = c.lengthRecorded ? 20 : 1200 * 44100 / c.rate;
    const double snr = SignalToErrorDb(decoded.pcm, c.channels, maxLag);
    EXPECT_GE(snr, c.minimumSnrDb) << "seed " << seed;
    if (c.channels == 1) {
        // Mono comes out on both channels alike.
        size_t unequal = 0;
        for (size_t i = 0; i + 3 < decoded.pcm.size(); i += 4) {
            unequal +=
                decoded.pcm[i] != decoded.pcm[i + 2] || decoded.pcm[i + 1] != decoded.pcm[i + 3];
        }
        EXPECT_EQ(unequal, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MP3EncodedTest,
    ::testing::Values(EncodedCase{"Cbr128", 44100, 2, "-b 128", true},
                      EncodedCase{"Cbr320", 44100, 2, "-b 320", true},
                      EncodedCase{"Vbr", 44100, 2, "-V 4", true},
                      EncodedCase{"Mono", 44100, 1, "-b 96 -m m", true},
                      EncodedCase{"Rate48000", 48000, 2, "-b 128", true},
                      EncodedCase{"Rate22050", 22050, 2, "-b 64", true},
                      // Several frames in one 522-byte chunk; no info header fits its frames.
                      EncodedCase{"Cbr32", 44100, 2, "-b 32 --resample 44.1", false},
                      // Dozens of tiny frames a chunk, each upsampled more than fivefold.
                      EncodedCase{"Rate8000Mono8k", 8000, 1, "-b 8", false, 9.0},
                      // A tag bigger than several chunks before the first frame.
                      EncodedCase{"Id3v2", 44100, 2,
                                  "-b 128 --add-id3v2 --tt Title --pad-id3v2-size 3000", true}),
    [](const ::testing::TestParamInfo<EncodedCase>& param) {
        return std::string(param.param.name);
    });

// Frames of a 48 kHz 32 kbit/s stream are exactly 96 bytes, so a file can end on a frame
// boundary at any chosen size by padding an ID3v2 tag in front.
TEST(MP3DecoderTest, ShortFilesDeliverTheirLastChunk) {
    if (!HaveLame()) {
        GTEST_SKIP() << "lame is not installed";
    }
    TempDir dir;
    const std::string wav = dir.File("source.wav");
    const std::string mp3 = dir.File("coded.mp3");
    WriteSignalWav(wav, 48000, 2, 48000, 99);
    ASSERT_TRUE(Encode("-t -b 32 --resample 48", wav, mp3));
    const std::vector<uint8_t> coded = ReadFileBytes(mp3);
    ASSERT_GE(coded.size(), 20u * 96u);
    ASSERT_EQ(coded[0], 0xFF);

    struct Size {
        size_t total;
        size_t frames;
    };
    // 1044: two whole chunks; 600: one chunk and 78 bytes that complete the last frame.
    for (const Size size : {Size{1044, 10}, Size{600, 6}}) {
        SCOPED_TRACE(size.total);
        const size_t audio = size.frames * 96;
        const size_t tagPayload = size.total - audio - 10;
        std::vector<uint8_t> file = {'I', 'D', '3', 3, 0, 0};
        for (int shift = 21; shift >= 0; shift -= 7) {
            file.push_back(static_cast<uint8_t>((tagPayload >> shift) & 0x7F));
        }
        file.insert(file.end(), tagPayload, 0);
        file.insert(file.end(), coded.begin(), coded.begin() + static_cast<long>(audio));
        ASSERT_EQ(file.size(), size.total);
        for (size_t f = 0; f < size.frames; ++f) {
            ASSERT_EQ(coded[f * 96], 0xFF) << "frame " << f << " is not 96 bytes";
        }
        const std::string path = dir.File("short.mp3");
        WriteFileBytes(path, file);

        const Decoded decoded = DecodeThroughLibrary(path);
        const Reference reference = DecodeReference(path);
        ASSERT_TRUE(decoded.setup);
        EXPECT_FALSE(decoded.failed);
        EXPECT_TRUE(decoded.stayedEnded);
        // Every frame the direct decode finds is delivered, the last one too.
        ASSERT_EQ(reference.Frames(), (size.frames) * 1152u);
        ExpectMatchesReference(decoded.pcm, reference);
    }
}

// A stream whose rate changes midway (44.1 kHz frames, then 22.05 kHz ones): the first part goes
// out as decoded, the second resampled, and nothing of either is lost at the switch.
TEST(MP3DecoderTest, RateChangeInsideOneStream) {
    if (!HaveLame()) {
        GTEST_SKIP() << "lame is not installed";
    }
    TempDir dir;
    const std::string wavA = dir.File("a.wav");
    const std::string wavB = dir.File("b.wav");
    const std::string mp3A = dir.File("a.mp3");
    const std::string mp3B = dir.File("b.mp3");
    WriteSignalWav(wavA, 44100, 2, 30000, 41);
    WriteSignalWav(wavB, 22050, 2, 15000, 42);
    // No info frames: they would end the stream after the first part.
    ASSERT_TRUE(Encode("-t -b 128", wavA, mp3A));
    ASSERT_TRUE(Encode("-t -b 64", wavB, mp3B));
    std::vector<uint8_t> joined = ReadFileBytes(mp3A);
    const std::vector<uint8_t> second = ReadFileBytes(mp3B);
    joined.insert(joined.end(), second.begin(), second.end());
    const std::string path = dir.File("joined.mp3");
    WriteFileBytes(path, joined);

    const Reference first = DecodeReference(mp3A);
    const Reference last = DecodeReference(mp3B);
    ASSERT_EQ(first.rate, 44100);
    ASSERT_EQ(last.rate, 22050);
    const Decoded decoded = DecodeThroughLibrary(path);
    ASSERT_TRUE(decoded.setup);
    EXPECT_FALSE(decoded.failed);
    ASSERT_GE(decoded.pcm.size(), first.pcm.size());
    // The 44.1 kHz part is exactly the direct decode.
    EXPECT_TRUE(std::equal(first.pcm.begin(), first.pcm.end(), decoded.pcm.begin()));
    const double expected = static_cast<double>(first.Frames() + 2 * last.Frames());
    EXPECT_NEAR(static_cast<double>(decoded.pcm.size() / 4), expected, 2.0);
}

TEST(MP3DecoderTest, FilesWithoutAudio) {
    TempDir dir;
    const std::string empty = dir.File("empty.mp3");
    WriteFileBytes(empty, {});
    const std::string text = dir.File("text.mp3");
    std::string words;
    while (words.size() < 5000) {
        words += "This file holds plain words and no audio frames at all. ";
    }
    WriteFileBytes(text, std::vector<uint8_t>(words.begin(), words.end()));

    for (const std::string& path : {empty, text}) {
        SCOPED_TRACE(path);
        MP3Decoder* decoder = MP3DecoderNew();
        ASSERT_NE(decoder, nullptr);
        // The file opens, so Setup succeeds; there is simply nothing to deliver.
        EXPECT_TRUE(MP3DecoderSetup(decoder, path.c_str()));
        EXPECT_NE(MP3DecoderGetBuffer(decoder), nullptr);
        EXPECT_EQ(MP3DecoderDecodeBlock(decoder), 0);
        EXPECT_EQ(MP3DecoderDecodeBlock(decoder), 0);
        MP3DecoderDelete(decoder);
    }
}

TEST(MP3DecoderTest, RandomBytesEndWithoutFailure) {
    const uint32_t seed = 20261230;
    std::mt19937 random(seed);
    std::vector<uint8_t> noise(40000);
    for (uint8_t& byte : noise) {
        byte = static_cast<uint8_t>(random());
    }
    TempDir dir;
    const std::string path = dir.File("noise.mp3");
    WriteFileBytes(path, noise);
    const Decoded decoded = DecodeThroughLibrary(path);
    EXPECT_TRUE(decoded.setup);
    EXPECT_FALSE(decoded.failed) << "seed " << seed;
    EXPECT_TRUE(decoded.stayedEnded) << "seed " << seed;
    EXPECT_EQ(decoded.pcm.size() % 4, 0u) << "seed " << seed;
}

TEST(MP3DecoderTest, HandlesThatAreNotSetUp) {
    MP3DecoderDelete(nullptr);
    EXPECT_EQ(MP3DecoderDecodeBlock(nullptr), -1);
    EXPECT_EQ(MP3DecoderGetBuffer(nullptr), nullptr);
    EXPECT_FALSE(MP3DecoderSetup(nullptr, "x.mp3"));

    MP3Decoder* fresh = MP3DecoderNew();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(MP3DecoderGetBuffer(fresh), nullptr);
    EXPECT_EQ(MP3DecoderDecodeBlock(fresh), -1);
    MP3DecoderDelete(fresh);

    TempDir dir;
    MP3Decoder* missing = MP3DecoderNew();
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(MP3DecoderSetup(missing, dir.File("absent.mp3").c_str()));
    EXPECT_FALSE(MP3DecoderSetup(missing, nullptr));
    EXPECT_FALSE(MP3DecoderSetup(missing, dir.Path().c_str()));
    EXPECT_EQ(MP3DecoderDecodeBlock(missing), -1);
    MP3DecoderDelete(missing);
}

TEST(MP3DecoderTest, SecondSetupStartsOverOnTheNewFile) {
    if (!HaveLame()) {
        GTEST_SKIP() << "lame is not installed";
    }
    TempDir dir;
    const std::string wav = dir.File("source.wav");
    const std::string mp3 = dir.File("coded.mp3");
    WriteSignalWav(wav, 44100, 2, 30000, 5);
    ASSERT_TRUE(Encode("-b 128", wav, mp3));
    const Reference reference = DecodeReference(mp3);

    MP3Decoder* decoder = MP3DecoderNew();
    ASSERT_NE(decoder, nullptr);
    ASSERT_TRUE(MP3DecoderSetup(decoder, mp3.c_str()));
    ASSERT_GT(MP3DecoderDecodeBlock(decoder), 0);
    ASSERT_TRUE(MP3DecoderSetup(decoder, mp3.c_str()));
    std::vector<uint8_t> pcm;
    for (int bytes; (bytes = MP3DecoderDecodeBlock(decoder)) > 0;) {
        const uint8_t* buffer = MP3DecoderGetBuffer(decoder);
        pcm.insert(pcm.end(), buffer, buffer + bytes);
    }
    MP3DecoderDelete(decoder);
    EXPECT_EQ(pcm, reference.pcm);
}

}  // namespace
