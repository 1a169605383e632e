// The one decoder over MP3 files: its PCM, totals, seeks, damage, tags and pictures against the
// MP3 family and against mutagen, over every kind of input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api/HandleInputs.h"
#include "audiodec.h"
#include "support/DecoderHandle.h"
#include "support/EncodedMedia.h"
#include "support/Id3Tool.h"
#include "support/MediaSuite.h"

namespace {

using namespace audiodec::test;

// What a host's probe of a stream's first bytes holds; behind the large tag it decides nothing.
constexpr size_t kProbe = 4096;

// An ID3v2.3 tag holding `frames`, and one of its frames.
Bytes Id3v2Tag(std::initializer_list<Bytes> frames) {
    Bytes body;
    for (const Bytes& frame : frames) {
        body.insert(body.end(), frame.begin(), frame.end());
    }
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    const auto size = static_cast<uint32_t>(body.size());
    for (const int shift : {21, 14, 7, 0}) {
        tag.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
    }
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}
Bytes Id3v2Frame(const std::string& id, const Bytes& payload) {
    Bytes frame(id.begin(), id.end());
    const auto size = static_cast<uint32_t>(payload.size());
    for (const int shift : {24, 16, 8, 0}) {
        frame.push_back(static_cast<uint8_t>(size >> shift));
    }
    frame.insert(frame.end(), {0, 0});
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Where the frame starts that holds byte `at` of a stream whose frames are all of its first
// frame's kind (rate, bit rate and mode alike; padding and mode extension aside).
size_t FrameStartBefore(const Bytes& audio, size_t at) {
    const auto kind = [&audio](size_t i) {
        return std::array<int, 4>{audio[i], audio[i + 1], audio[i + 2] & ~2, audio[i + 3] & 0xC0};
    };
    while (at > 0 && kind(at) != kind(0)) {
        --at;
    }
    return at;
}

// ID3v2 tags nested in each other, the stream's own first frames inside the inner one, then the
// stream cut ten bytes into a frame two thirds in (so that the ID3v1 tag after it cannot make the
// frame whole), then the file's ID3v1 tag.
Bytes NestedTagsCutStream(const Bytes& audio) {
    Bytes inner = {'x', 0};
    inner.insert(inner.end(), audio.begin(), audio.begin() + 2000);
    inner = Id3v2Tag({Id3v2Frame("TIT2", {0, 'I', 'n'}), Id3v2Frame("PRIV", inner)});
    Bytes outer = {'y', 0};
    outer.insert(outer.end(), inner.begin(), inner.end());
    Bytes file = Id3v2Tag({Id3v2Frame("TIT2", {0, 'O', 'u', 't'}), Id3v2Frame("PRIV", outer)});
    const size_t cut = FrameStartBefore(audio, audio.size() * 2 / 3) + 10;
    file.insert(file.end(), audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(cut));
    Bytes id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, 0);
    file.insert(file.end(), id3v1.begin(), id3v1.end());
    return file;
}

class AudiodecHandleMp3Test : public MediaSuite<AudiodecHandleMp3Test, Encoder::Lame> {
  public:
    static void Make(TempDir& dir, std::map<std::string, std::string>& files) {
        files["stereo44"] = MakeMp3(dir, "stereo44", 44100, 2, 60000, "-b 128");
        files["mono22k"] = MakeMp3(dir, "mono22k", 22050, 1, 40000, "-m m -b 64 --resample 22.05");
        files["joint16k"] = MakeMp3(dir, "joint16k", 16000, 2, 40000, "-m j -b 32 --resample 16");
        files["mono8k"] = MakeMp3(dir, "mono8k", 8000, 1, 30000, "-m m -b 8 --resample 8");
        files["tagged"] = MakeMp3(dir, "tagged", 24000, 1, 30000, "-m m -b 32 --resample 24");
        Id3ToolWrite(files["tagged"]);
        files["id3v1"] = MakeMp3(dir, "id3v1", 8000, 1, 12000,
                                 "-m m -b 16 --resample 8 --id3v1-only --tt 'V1 Title' "
                                 "--ta 'V1 Artist' --ty 1999 --tn 7");
        // An ID3v2 tag of 400 KB (all of it padding) before the audio.
        Bytes big = {'I', 'D', '3', 3, 0, 0};
        const uint32_t body = 400000;
        for (const int shift : {21, 14, 7, 0}) {
            big.push_back(static_cast<uint8_t>((body >> shift) & 0x7F));
        }
        big.resize(10 + body, 0);
        const Bytes audio = ReadFileBytes(files["stereo44"]);
        big.insert(big.end(), audio.begin(), audio.end());
        files["bigTag"] = dir.File("bigTag.mp3");
        WriteFileBytes(files["bigTag"], big);
        // Cut in half: its Info tag states twice the frames it holds.
        files["cut"] = dir.File("cut.mp3");
        WriteFileBytes(files["cut"], Bytes(audio.begin(), audio.begin() + std::ssize(audio) / 2));
        // MPEG-2 without an Info tag, and the 44.1 kHz stream whose Info tag states its length.
        files["plain24k"] = MakeMp3(dir, "plain24k", 24000, 2, 30000, "-t -b 64 --resample 24");
        files["nestedCut"] = dir.File("nestedCut.mp3");
        WriteFileBytes(files["nestedCut"], NestedTagsCutStream(ReadFileBytes(files["plain24k"])));
        files["nestedInfoCut"] = dir.File("nestedInfoCut.mp3");
        WriteFileBytes(files["nestedInfoCut"], NestedTagsCutStream(audio));
    }
};

// The outputs a host can ask for, and the MP3 family's set-up that gives the same.
struct Output {
    const char* name;
    bool classic;
    int sampleFormat;
};
constexpr Output kOwnFormat = {"own format", false, AUDIODEC_SAMPLE_DEFAULT};
constexpr Output kOutputs[] = {kOwnFormat,
                               {"own format, F32", false, AUDIODEC_SAMPLE_F32},
                               {"classic", true, AUDIODEC_SAMPLE_DEFAULT},
                               {"classic, S32", true, AUDIODEC_SAMPLE_S32}};

AudiodecOptions OptionsOf(const Output& output) {
    AudiodecOptions options{};
    options.size = sizeof options;
    options.sample_format = output.sampleFormat;
    options.mp3_classic_output = output.classic ? 1 : 0;
    return options;
}

struct FamilyDecode {
    Bytes pcm;
    int64_t frames = 0;
    int64_t total = 0;
    int rate = 0;
    int channels = 0;
};

// The MP3 family's whole decode of a file, by path.
FamilyDecode FamilyOf(const std::string& path, const Output& output) {
    FamilyDecode family;
    Mp3Handle d;
    EXPECT_EQ(MP3DecoderKeepSourceFormat(d.get(), !output.classic), 0);
    EXPECT_EQ(MP3DecoderSetSampleFormat(d.get(), output.sampleFormat), 0);
    EXPECT_TRUE(MP3DecoderSetup(d.get(), path.c_str()));
    family.rate = MP3DecoderGetSampleRate(d.get());
    family.channels = MP3DecoderGetChannels(d.get());
    family.total = MP3DecoderGetTotalFrames(d.get());
    const int align = family.channels * (output.sampleFormat == AUDIODEC_SAMPLE_DEFAULT ? 2 : 4);
    Bytes piece(static_cast<size_t>(align) * 4096);
    int got;
    while ((got = MP3DecoderRead(d.get(), piece.data(), 4096)) > 0) {
        family.pcm.insert(family.pcm.end(), piece.begin(), piece.begin() + got * align);
        family.frames += got;
    }
    return family;
}

bool IsPipe(Input input) {
    return input == Input::PipeIo || input == Input::PipeIoWithInitial;
}

TEST_F(AudiodecHandleMp3Test, PcmAndTotalsEqualTheMp3FamilyOverEveryInput) {
    // The host's probe behind the large tag cannot decide; the handle still opens what follows.
    const Bytes bigTag = ReadFileBytes(files_["bigTag"]);
    ASSERT_EQ(AudiodecDetectMemory(bigTag.data(), kProbe), AUDIODEC_E_NEED_MORE);
    for (const char* name : {"stereo44", "mono22k", "joint16k", "mono8k", "tagged", "bigTag"}) {
        for (const Output& output : kOutputs) {
            const FamilyDecode family = FamilyOf(files_[name], output);
            ASSERT_GT(family.frames, 0) << name;
            EXPECT_EQ(family.total, family.frames) << name;
            const AudiodecOptions options = OptionsOf(output);
            for (const Input input : kInputs) {
                SCOPED_TRACE(std::string(name) + ", " + output.name + ", by " + NameOf(input));
                const auto opened = OpenAs(input, files_[name], &options, kProbe);
                ASSERT_NE(opened->handle, nullptr) << opened->error;
                Audiodec* a = opened->handle.get();
                const AudiodecInfo info = InfoOf(a);
                EXPECT_EQ(info.format, AUDIODEC_FORMAT_MP3);
                EXPECT_EQ(info.sample_rate, family.rate);
                EXPECT_EQ(info.channels, family.channels);
                EXPECT_EQ(info.sample_format, output.sampleFormat);
                EXPECT_EQ(info.bits_per_sample,
                          output.sampleFormat == AUDIODEC_SAMPLE_DEFAULT ? 16 : 32);
                EXPECT_EQ(info.seekable, IsPipe(input) ? 0 : 1);
                EXPECT_EQ(info.total_frames, IsPipe(input) ? -1 : family.total);
                int64_t frames = 0;
                EXPECT_EQ(ReadRest(a, &frames), family.pcm);
                EXPECT_EQ(frames, family.frames);
                EXPECT_EQ(AudiodecTell(a), frames);
                EXPECT_EQ(AudiodecGetDamagedFrames(a), 0);
                EXPECT_EQ(AudiodecGetError(a), AUDIODEC_OK) << AudiodecGetErrorMessage(a);
            }
        }
    }
}

// Random targets from a fixed seed and the ends.
std::vector<int64_t> Targets(int64_t total, uint32_t seed) {
    std::vector<int64_t> targets = {0, 1, total - 1, total};
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> anywhere(0, total);
    for (int i = 0; i < 60; ++i) {
        targets.push_back(anywhere(random));
    }
    return targets;
}

// Up to `frames` frames from where the handle stands.
Bytes ReadUpTo(Audiodec* a, int64_t frames, size_t frameBytes) {
    Bytes out(static_cast<size_t>(frames) * frameBytes);
    int64_t have = 0;
    int64_t got;
    while (have < frames &&
           (got = AudiodecRead(a, out.data() + static_cast<size_t>(have) * frameBytes,
                               frames - have)) > 0) {
        have += got;
    }
    out.resize(static_cast<size_t>(have) * frameBytes);
    return out;
}

// At the stream's own rate every frame after a seek is the decode from the start's, at every
// rate and mode (the lower-rate mono files included).
TEST_F(AudiodecHandleMp3Test, RandomSeeksEqualADecodeFromTheStart) {
    const AudiodecOptions options = OptionsOf(kOwnFormat);
    for (const char* name : {"stereo44", "mono22k", "joint16k", "mono8k", "bigTag"}) {
        const FamilyDecode family = FamilyOf(files_[name], kOwnFormat);
        const auto frameBytes = static_cast<size_t>(family.channels * 2);
        for (const Input input :
             {Input::Path, Input::Memory, Input::SeekableIo, Input::SeekableIoWithInitial}) {
            SCOPED_TRACE(std::string(name) + " by " + NameOf(input));
            const auto opened = OpenAs(input, files_[name], &options, kProbe);
            ASSERT_NE(opened->handle, nullptr) << opened->error;
            Audiodec* a = opened->handle.get();
            int wrong = 0;
            for (const int64_t target :
                 Targets(family.total, 7u + static_cast<uint32_t>(family.rate))) {
                ASSERT_EQ(AudiodecSeek(a, target), AUDIODEC_OK) << AudiodecGetErrorMessage(a);
                ASSERT_EQ(AudiodecTell(a), target);
                const int64_t want = std::min<int64_t>(2000, family.total - target);
                const Bytes got = ReadUpTo(a, want, frameBytes);
                const auto from = family.pcm.begin() + target * static_cast<int64_t>(frameBytes);
                const bool same = got.size() == static_cast<size_t>(want) * frameBytes &&
                                  std::equal(got.begin(), got.end(), from);
                if (!same && ++wrong <= 3) {
                    ADD_FAILURE() << "seek to " << target << " differs from the decode";
                }
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(AudiodecSeek(a, family.total + 1), AUDIODEC_E_ARGUMENT);
            EXPECT_EQ(AudiodecSeek(a, -1), AUDIODEC_E_ARGUMENT);
        }
    }
    const auto pipe = OpenAs(Input::PipeIo, files_["mono8k"], &options);
    ASSERT_NE(pipe->handle, nullptr);
    EXPECT_EQ(AudiodecSeek(pipe->handle.get(), 5), AUDIODEC_E_UNSEEKABLE);
}

// The classic output resamples a 22.05 kHz stream: a seek lands on the output's frame, and the
// samples after it are the whole decode's within the resampler's one step of 16 bits.
TEST_F(AudiodecHandleMp3Test, ClassicOutputSeeksLandOnTheOutputsFrame) {
    const Output classic = {"classic", true, AUDIODEC_SAMPLE_DEFAULT};
    const FamilyDecode family = FamilyOf(files_["mono22k"], classic);
    ASSERT_EQ(family.rate, 44100);
    ASSERT_EQ(family.channels, 2);
    const AudiodecOptions options = OptionsOf(classic);
    const auto opened = OpenAs(Input::Memory, files_["mono22k"], &options);
    ASSERT_NE(opened->handle, nullptr);
    Audiodec* a = opened->handle.get();
    ASSERT_EQ(InfoOf(a).total_frames, family.total);
    const auto* whole = reinterpret_cast<const int16_t*>(family.pcm.data());
    for (const int64_t target : Targets(family.total, 3)) {
        SCOPED_TRACE(target);
        ASSERT_EQ(AudiodecSeek(a, target), AUDIODEC_OK);
        const int64_t want = std::min<int64_t>(3000, family.total - target);
        const Bytes got = ReadUpTo(a, want, 4);
        ASSERT_EQ(got.size(), static_cast<size_t>(want) * 4);
        const auto* samples = reinterpret_cast<const int16_t*>(got.data());
        int farthest = 0;
        for (size_t i = 0; i < got.size() / 2; ++i) {
            farthest = std::max(farthest, std::abs(samples[i] - whole[target * 2 + int64_t(i)]));
        }
        EXPECT_LE(farthest, 1);
    }
}

// A stream cut short of its Info tag's length counts the frames it misses once its end is met,
// and the Read that met it says so.
TEST_F(AudiodecHandleMp3Test, AStreamCutShortCountsItsMissingFrames) {
    const int64_t stated = FamilyOf(files_["stereo44"], kOwnFormat).total;
    const FamilyDecode family = FamilyOf(files_["cut"], kOwnFormat);
    ASSERT_LT(family.frames, stated);
    const AudiodecOptions options = OptionsOf(kOwnFormat);
    for (const Input input : {Input::Path, Input::Memory, Input::PipeIo}) {
        SCOPED_TRACE(NameOf(input));
        const auto opened = OpenAs(input, files_["cut"], &options);
        ASSERT_NE(opened->handle, nullptr);
        Audiodec* a = opened->handle.get();
        Bytes pcm;
        Bytes piece(4 * 3000);
        std::vector<std::string> damage;
        int64_t got;
        while ((got = AudiodecRead(a, piece.data(), 3000)) >= 0) {
            pcm.insert(pcm.end(), piece.begin(), piece.begin() + got * 4);
            if (AudiodecGetError(a) == AUDIODEC_E_DAMAGED) {
                damage.emplace_back(AudiodecGetErrorMessage(a));
            }
            if (got == 0) {
                break;
            }
        }
        EXPECT_EQ(got, 0);
        EXPECT_EQ(pcm, family.pcm);
        EXPECT_EQ(AudiodecGetDamagedFrames(a), stated - family.frames);
        ASSERT_EQ(damage.size(), 1u) << "named by the one Read that met the end";
        EXPECT_NE(damage[0].find("MP3 stream ends at byte "), std::string::npos) << damage[0];
        const std::string missing = ", " + std::to_string(stated - family.frames) + " of " +
                                    std::to_string(stated) + " frames missing";
        EXPECT_NE(damage[0].find(missing), std::string::npos) << damage[0];
    }
}

// Behind ID3v2 tags nested in each other, a stream cut inside a frame with the file's ID3v1 tag
// after the cut: libmpg123 stops at the frame that runs into the tag as on a failed read, and
// counts nothing there. The length is still what Read delivers, as the MP3 family's is, over every
// input that can seek and every output; its last frame is a seek away; what an Info tag states
// beyond it is damage once the end is met.
TEST_F(AudiodecHandleMp3Test, AStreamCutBeforeItsId3v1TagKnowsItsLength) {
    for (const auto& [name, whole] : {std::pair{"nestedCut", ""}, {"nestedInfoCut", "stereo44"}}) {
        for (const Output& output : kOutputs) {
            const FamilyDecode family = FamilyOf(files_[name], output);
            ASSERT_GT(family.frames, 0) << name;
            EXPECT_EQ(family.total, family.frames) << name << ", " << output.name;
            const int64_t stated = *whole != 0 ? FamilyOf(files_[whole], output).total : 0;
            const size_t frameBytes = static_cast<size_t>(family.channels) *
                                      (output.sampleFormat == AUDIODEC_SAMPLE_DEFAULT ? 2u : 4u);
            const AudiodecOptions options = OptionsOf(output);
            for (const Input input : kInputs) {
                SCOPED_TRACE(std::string(name) + ", " + output.name + ", by " + NameOf(input));
                const auto opened = OpenAs(input, files_[name], &options, kProbe);
                ASSERT_NE(opened->handle, nullptr) << opened->error;
                Audiodec* a = opened->handle.get();
                EXPECT_EQ(InfoOf(a).total_frames, IsPipe(input) ? -1 : family.frames);
                int64_t frames = 0;
                EXPECT_EQ(ReadRest(a, &frames), family.pcm);
                EXPECT_EQ(frames, family.frames);
                EXPECT_EQ(AudiodecGetDamagedFrames(a), std::max<int64_t>(0, stated - frames));
                if (!IsPipe(input)) {
                    ASSERT_EQ(AudiodecSeek(a, family.frames - 1), AUDIODEC_OK)
                        << AudiodecGetErrorMessage(a);
                    EXPECT_EQ(ReadUpTo(a, 10, frameBytes).size(), frameBytes);
                }
            }
        }
    }
}

// The handle's tags and pictures as lines of the tool that prints mutagen's.
std::vector<std::string> HandleLines(const Audiodec* a) {
    std::vector<std::string> lines;
    for (int i = 0; i < AudiodecTagCount(a); ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        EXPECT_EQ(AudiodecTagGet(a, i, &name, &value), AUDIODEC_OK);
        lines.push_back(std::string(name) + "\t" + value);
    }
    for (int i = 0; i < AudiodecPictureCount(a); ++i) {
        AudiodecPicture picture{};
        EXPECT_EQ(AudiodecPictureGet(a, i, &picture), AUDIODEC_OK);
        const auto* data = static_cast<const uint8_t*>(picture.data);
        lines.push_back("PICTURE\t" + std::to_string(picture.type) + "\t" + picture.mime + "\t" +
                        picture.description + "\t" + HexOf(Bytes(data, data + picture.bytes)));
    }
    SortByName(lines);
    return lines;
}

TEST_F(AudiodecHandleMp3Test, TagsAndPicturesEqualWhatMutagenReads) {
    for (const char* name : {"tagged", "id3v1", "stereo44", "bigTag"}) {
        const std::vector<std::string> expected = Id3ToolRead(files_[name]);
        for (const Input input : kInputs) {
            SCOPED_TRACE(std::string(name) + " by " + NameOf(input));
            const auto opened = OpenAs(input, files_[name], nullptr, kProbe);
            ASSERT_NE(opened->handle, nullptr) << opened->error;
            if (IsPipe(input) && std::string(name) == "id3v1") {
                // An ID3v1 tag sits at the end, which a pipe reaches only by decoding.
                EXPECT_EQ(AudiodecTagCount(opened->handle.get()), 0);
                continue;
            }
            EXPECT_EQ(HandleLines(opened->handle.get()), expected);
        }
    }
    // The fixture holds every mapped field and both pictures; names are found in any case.
    const auto opened = OpenAs(Input::Path, files_["tagged"]);
    ASSERT_NE(opened->handle, nullptr);
    Audiodec* a = opened->handle.get();
    EXPECT_EQ(HandleLines(a).size(), 16u);
    ASSERT_NE(AudiodecTagFind(a, "artist", 1), nullptr);
    EXPECT_STREQ(AudiodecTagFind(a, "artist", 1), "Second Artist");
    EXPECT_EQ(AudiodecTagFind(a, "ARTIST", 2), nullptr);
    EXPECT_EQ(AudiodecPictureCount(a), 2);
}

}  // namespace
