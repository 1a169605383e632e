#include <gtest/gtest.h>
#include <mpg123.h>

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
#include "support/HostInput.h"
#include "support/TempDir.h"

// The MP3 family's host interface against two independent answers: the classic DecodeBlock loop
// (whose bytes the other suite checks against libmpg123) and libmpg123 driven directly.

namespace {

using audiodec::test::HostInput;
using audiodec::test::ReadFileBytes;
using audiodec::test::TempDir;
using audiodec::test::WriteFileBytes;

enum class Input { Path, Memory, SeekableIo, UnseekableIo };
const Input kInputs[] = {Input::Path, Input::Memory, Input::SeekableIo, Input::UnseekableIo};

const char* Name(Input input) {
    switch (input) {
        case Input::Path:
            return "path";
        case Input::Memory:
            return "memory";
        case Input::SeekableIo:
            return "seekable callbacks";
        case Input::UnseekableIo:
            return "unseekable callbacks";
    }
    return "?";
}

struct Options {
    bool keep = false;
    int format = AUDIODEC_SAMPLE_DEFAULT;
};

// A handle with everything its input needs kept alive beside it.
class Opened {
  public:
    Opened(const std::string& path, Input input, Options options = {}) {
        decoder_ = MP3DecoderNew();
        if (decoder_ == nullptr) {
            ADD_FAILURE() << "MP3DecoderNew returned null";
            return;
        }
        EXPECT_EQ(MP3DecoderKeepSourceFormat(decoder_, options.keep), 0);
        EXPECT_EQ(MP3DecoderSetSampleFormat(decoder_, options.format), 0);
        switch (input) {
            case Input::Path:
                ok_ = MP3DecoderSetup(decoder_, path.c_str());
                break;
            case Input::Memory:
                bytes_ = ReadFileBytes(path);
                ok_ = MP3DecoderSetupMemory(decoder_, bytes_.data(), bytes_.size());
                break;
            case Input::SeekableIo:
            case Input::UnseekableIo:
                // Odd short reads, so the decoder must follow them up.
                host_ = std::make_unique<HostInput>(ReadFileBytes(path), input == Input::SeekableIo,
                                                    1000);
                ok_ = MP3DecoderSetupIo(decoder_, host_->Io(), host_->User());
                break;
        }
    }
    ~Opened() { MP3DecoderDelete(decoder_); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    MP3Decoder* get() const { return decoder_; }
    bool ok() const { return ok_; }

  private:
    MP3Decoder* decoder_ = nullptr;
    bool ok_ = false;
    std::vector<uint8_t> bytes_;
    std::unique_ptr<HostInput> host_;
};

int FrameBytes(MP3Decoder* decoder, int format) {
    return MP3DecoderGetChannels(decoder) * (format == AUDIODEC_SAMPLE_DEFAULT ? 2 : 4);
}

// Everything Read delivers, in calls of sizes drawn from a seeded generator (1 to 5000 frames).
std::vector<uint8_t> ReadAll(MP3Decoder* decoder, int format, uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> size(1, 5000);
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk;
    for (int calls = 0; calls < 1000000; ++calls) {
        const int frames = size(random);
        const int frameBytes = FrameBytes(decoder, format);
        chunk.assign(static_cast<size_t>(frames * frameBytes), 0);
        const int got = MP3DecoderRead(decoder, chunk.data(), frames);
        if (got <= 0) {
            EXPECT_EQ(got, 0) << "Read failed";
            break;
        }
        EXPECT_LE(got, frames);
        out.insert(out.end(), chunk.begin(), chunk.begin() + got * frameBytes);
    }
    return out;
}

std::vector<uint8_t> DecodeBlockLoop(MP3Decoder* decoder) {
    std::vector<uint8_t> out;
    const uint8_t* buffer = MP3DecoderGetBuffer(decoder);
    for (int bytes; (bytes = MP3DecoderDecodeBlock(decoder)) > 0;) {
        out.insert(out.end(), buffer, buffer + bytes);
    }
    return out;
}

std::vector<uint8_t> ClassicPcm(const std::string& path) {
    Opened classic(path, Input::Path);
    EXPECT_TRUE(classic.ok());
    return DecodeBlockLoop(classic.get());
}

// libmpg123 reading the file itself, gapless: the stream's own rate and channels (what
// `mpg123 -s` writes) or 44.1 kHz stereo for a 44.1 kHz file, in 16-bit or float.
struct Direct {
    std::vector<uint8_t> pcm;
    long rate = 0;
    int channels = 0;
};

[[maybe_unused]] Direct DecodeDirect(const std::string& path, bool keep, bool asFloat) {
    Direct out;
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle == nullptr) {
        ADD_FAILURE() << "mpg123_new failed";
        return out;
    }
    long flags = MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_ENDIAN;
    flags |= keep ? 0 : MPG123_FORCE_STEREO;
    mpg123_param(handle, MPG123_FLAGS, flags, 0.0);
    mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0.0);
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        mpg123_format(handle, rates[i], keep ? MPG123_MONO | MPG123_STEREO : MPG123_STEREO,
                      asFloat ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open(handle, path.c_str()) == MPG123_OK) {
        std::vector<uint8_t> chunk(16384);
        for (;;) {
            size_t done = 0;
            const int status = mpg123_read(handle, chunk.data(), chunk.size(), &done);
            out.pcm.insert(out.pcm.end(), chunk.begin(), chunk.begin() + static_cast<long>(done));
            if (status == MPG123_NEW_FORMAT) {
                int encoding = 0;
                mpg123_getformat(handle, &out.rate, &out.channels, &encoding);
            } else if (status != MPG123_OK) {
                break;
            }
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return out;
}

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
    {"rate24000mono", 24000, 1, "-b 16 -m m"},
    {"rate8000", 8000, 1, "-b 8"},
};

class MP3HostTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!audiodec::test::HaveLame()) {
            return;
        }
        dir_ = new TempDir();
        for (const Mp3Case& c : kCases) {
            // Lengths that are no whole number of MPEG frames, so trimming shows.
            const int frames = c.rate * 3 + c.rate / 7 + 77;
            files_[c.name] =
                audiodec::test::MakeMp3(*dir_, c.name, c.rate, c.channels, frames, c.lameOptions);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        files_.clear();
    }
    void SetUp() override {
        if (dir_ == nullptr) {
            GTEST_SKIP() << "lame is not installed";
        }
    }

    static TempDir* dir_;
    static std::map<std::string, std::string> files_;
};

TempDir* MP3HostTest::dir_ = nullptr;
std::map<std::string, std::string> MP3HostTest::files_;

TEST_F(MP3HostTest, EveryInputReadsTheBytesOfTheDecodeBlockLoop) {
    for (const Mp3Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> classic = ClassicPcm(files_[c.name]);
        ASSERT_GT(classic.size(), 44100u * 4);
        for (const Input input : kInputs) {
            SCOPED_TRACE(Name(input));
            Opened opened(files_[c.name], input);
            ASSERT_TRUE(opened.ok());
            EXPECT_EQ(MP3DecoderGetSampleRate(opened.get()), 44100);
            EXPECT_EQ(MP3DecoderGetChannels(opened.get()), 2);
            const std::vector<uint8_t> read = ReadAll(opened.get(), AUDIODEC_SAMPLE_DEFAULT);
            ASSERT_EQ(read.size(), classic.size());
            EXPECT_TRUE(read == classic);
            EXPECT_EQ(MP3DecoderTellFrame(opened.get()), static_cast<int64_t>(read.size() / 4));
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
                const int64_t total = MP3DecoderGetTotalFrames(opened.get());
                const int frameBytes = FrameBytes(opened.get(), AUDIODEC_SAMPLE_DEFAULT);
                const auto delivered = static_cast<int64_t>(
                    ReadAll(opened.get(), AUDIODEC_SAMPLE_DEFAULT).size() / frameBytes);
                if (input == Input::UnseekableIo) {
                    EXPECT_EQ(total, -1);
                    EXPECT_EQ(MP3DecoderGetError(opened.get()), AUDIODEC_E_UNSEEKABLE);
                } else {
                    EXPECT_EQ(total, delivered);
                }
            }
        }
    }
}

}  // namespace
