// MP3 files with bytes overwritten in the middle: where the damage can be known (a frame header
// hit, a CRC-protected frame's side information changed) the handle counts the frames and names
// the frame and byte, and the MP3 family keeps AUDIODEC_E_DAMAGED; where it changes only a
// frame's audio data, it decodes to other sound and nothing can tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/HandleInputs.h"
#include "audiodec.h"
#include "support/DecoderHandle.h"
#include "support/EncodedMedia.h"
#include "support/MediaSuite.h"

namespace {

using namespace audiodec::test;

constexpr int64_t kSamplesPerFrame = 1152;
constexpr size_t kStereoSideInfo = 32;
// The frame hit, counted from 1 at the first audio frame (the Info frame before it is not one).
constexpr size_t kHitFrame = 60;

// The offsets of the frames of a constant 128 kbit/s 44.1 kHz MPEG-1 layer III stream.
std::vector<size_t> FrameOffsets(const Bytes& file) {
    std::vector<size_t> offsets;
    size_t at = 0;
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF || (file[at + 1] & 0xE0) != 0xE0) {
            ++at;
            continue;
        }
        offsets.push_back(at);
        at += size_t{144 * 128000 / 44100} + ((file[at + 2] >> 1) & 1u);
    }
    return offsets;
}

enum class Where { Header, SideInfo, AudioData };

struct Hit {
    const char* name;
    const char* file;
    Where where;
    const char* named;  // what the message says of the frame; null when nothing can tell
};

const Hit kHits[] = {
    {"a header", "plain", Where::Header, " is damaged: "},
    {"a header, CRC-protected", "crc", Where::Header, " is damaged: "},
    {"side information, CRC-protected", "crc", Where::SideInfo, " failed its CRC: "},
    {"audio data, CRC-protected (the CRC covers the side information only)", "crc",
     Where::AudioData, nullptr},
    {"audio data, unprotected", "plain", Where::AudioData, nullptr},
};

class Mp3DamageTest : public MediaSuite<Mp3DamageTest, Encoder::Lame> {
  public:
    static void Make(TempDir& dir, std::map<std::string, std::string>& files) {
        files["plain"] = MakeMp3(dir, "plain", 44100, 2, 44100 * 4, "-b 128");
        files["crc"] = MakeMp3(dir, "crc", 44100, 2, 44100 * 4, "-b 128 -p");
    }

  protected:
    // The file with the hit done to it, and where the hit starts.
    static std::string Damage(const Hit& hit, size_t* at) {
        Bytes bytes = ReadFileBytes(files_[hit.file]);
        const std::vector<size_t> frames = FrameOffsets(bytes);
        EXPECT_GT(frames.size(), kHitFrame + 40);
        const size_t frame = frames.at(kHitFrame);
        const size_t crc = hit.file == std::string("crc") ? 2 : 0;
        *at = hit.where == Where::Header     ? frame
              : hit.where == Where::SideInfo ? frame + 4 + crc + 2
                                             : frame + 4 + crc + kStereoSideInfo + 100;
        for (size_t i = 0; i < 16; ++i) {
            bytes[*at + i] = hit.where == Where::SideInfo ? bytes[*at + i] ^ 0x5A : 0x55;
        }
        std::string path =
            dir_->File(std::string("hit-") + std::to_string(*at) + "-" + hit.file + ".mp3");
        WriteFileBytes(path, bytes);
        return path;
    }
};

// Reads to the end, keeping the messages of the Reads that delivered damage; the format must stay
// the stream's own throughout.
struct Decoded {
    Bytes pcm;
    std::vector<std::string> damage;
};
Decoded ReadAll(Audiodec* a, int rate, int channels) {
    Decoded out;
    Bytes piece(size_t{4} * 3000);
    int64_t got;
    while ((got = AudiodecRead(a, piece.data(), 3000)) > 0) {
        const AudiodecInfo info = InfoOf(a);
        EXPECT_EQ(info.sample_rate, rate);
        EXPECT_EQ(info.channels, channels);
        out.pcm.insert(out.pcm.end(), piece.begin(), piece.begin() + got * 4);
        if (AudiodecGetError(a) == AUDIODEC_E_DAMAGED) {
            out.damage.emplace_back(AudiodecGetErrorMessage(a));
        }
    }
    EXPECT_EQ(got, 0) << AudiodecGetErrorMessage(a);
    return out;
}

TEST_F(Mp3DamageTest, DamageThatShowsIsCountedAndNamedOverEveryInput) {
    for (const Hit& hit : kHits) {
        SCOPED_TRACE(hit.name);
        size_t at = 0;
        const std::string path = Damage(hit, &at);
        const auto intact = OpenAs(Input::Memory, files_[hit.file]);
        ASSERT_NE(intact->handle, nullptr);
        const Bytes reference = ReadRest(intact->handle.get());
        for (const Input input : {Input::Path, Input::Memory, Input::PipeIo}) {
            SCOPED_TRACE(NameOf(input));
            const auto opened = OpenAs(input, path);
            ASSERT_NE(opened->handle, nullptr);
            Audiodec* a = opened->handle.get();
            const Decoded got = ReadAll(a, 44100, 2);
            EXPECT_NE(got.pcm, reference)
                << "the hit changes no sound: a fixture that shows nothing";
            if (hit.where != Where::Header) {
                // A hit inside one frame: the rest decodes as the intact file does.
                ASSERT_EQ(got.pcm.size(), reference.size());
                const auto after =
                    static_cast<std::ptrdiff_t>(4 * kSamplesPerFrame * (kHitFrame + 2));
                EXPECT_TRUE(
                    std::equal(got.pcm.begin() + after, got.pcm.end(), reference.begin() + after));
            }
            if (hit.named == nullptr) {
                EXPECT_EQ(AudiodecGetDamagedFrames(a), 0);
                EXPECT_TRUE(got.damage.empty());
                continue;
            }
            const int64_t damaged = AudiodecGetDamagedFrames(a);
            EXPECT_GE(damaged, kSamplesPerFrame);
            EXPECT_LE(damaged, 8 * kSamplesPerFrame);
            if (hit.where == Where::SideInfo) {
                EXPECT_EQ(damaged, kSamplesPerFrame) << "one frame fails its CRC, none is lost";
            }
            ASSERT_EQ(got.damage.size(), 1u);
            const std::string frame = "MP3 frame " + std::to_string(kHitFrame) + " at byte ";
            EXPECT_EQ(got.damage[0].rfind(frame, 0), 0u) << got.damage[0];
            EXPECT_NE(got.damage[0].find(hit.named), std::string::npos) << got.damage[0];
            if (hit.where != Where::Header) {
                const size_t frameStart = FrameOffsets(opened->bytes).at(kHitFrame);
                EXPECT_EQ(got.damage[0].rfind(frame + std::to_string(frameStart) + " ", 0), 0u)
                    << got.damage[0];
            }
        }
    }
}

// The MP3 family keeps AUDIODEC_E_DAMAGED as its error once such frames are delivered.
TEST_F(Mp3DamageTest, TheMp3FamilyKeepsDamageAsItsError) {
    for (const Hit& hit : kHits) {
        SCOPED_TRACE(hit.name);
        size_t at = 0;
        const Bytes bytes = ReadFileBytes(Damage(hit, &at));
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(keep ? "source format" : "44.1 kHz stereo");
            Mp3Handle d;
            ASSERT_EQ(MP3DecoderKeepSourceFormat(d.get(), keep), 0);
            ASSERT_TRUE(MP3DecoderSetupMemory(d.get(), bytes.data(), bytes.size()));
            Bytes piece(size_t{4} * 4096);
            int got;
            int64_t frames = 0;
            while ((got = MP3DecoderRead(d.get(), piece.data(), 4096)) > 0) {
                frames += got;
            }
            EXPECT_EQ(got, 0);
            EXPECT_GT(frames, 44100 * 3);
            EXPECT_EQ(MP3DecoderGetError(d.get()), hit.named != nullptr ? AUDIODEC_E_DAMAGED : 0);
        }
    }
}

}  // namespace
