// The one decoder over Ogg Vorbis files: its PCM, facts, totals, seeks, tags and pictures against
// libvorbisfile driven directly and against mutagen, over every kind of input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "api/HandleInputs.h"
#include "api/HandleOggReads.h"
#include "audiodec.h"
#include "support/EncodedMedia.h"
#include "support/MediaSuite.h"
#include "support/MutagenVorbis.h"
#include "support/VorbisReference.h"

namespace {

using namespace audiodec::test;

// The single-link files: stereo and mono, every channel count with a Vorbis layout beyond
// stereo (delivered in WAV order), and nine channels, which have none (Vorbis order kept).
struct OggFile {
    const char* name;
    int rate;
    int channels;
    // Frames per channel handed to the encoder. The entry the PCM test adds for the chained file
    // leaves it 0, because expected totals come from the reference decode and not from here.
    int frames;
};
// Keep each length above 10000 frames, the floor the PCM test asserts on the decoded total. The
// first entry, for example, is 3 seconds and 777 frames, 133077 in all.
constexpr OggFile kSingleLinks[] = {
    {"stereo", 44100, 2, 44100 * 3 + 777},
    {"mono", 22050, 1, 22050 * 2 + 99},
    {"3ch", 16000, 3, 20000},
    {"4ch", 8000, 4, 20000},
    {"5ch", 11025, 5, 20000},
    {"6ch", 48000, 6, 36000},
    {"7ch", 22050, 7, 20000},
    {"8ch", 32000, 8, 20000},
    {"9ch", 8000, 9, 20000},
};
// The links of the chained file: the channel count and rate change twice.
constexpr OggFile kLinks[] = {
    {"link1", 8000, 1, 8000 * 26 / 10},
    {"link6", 11025, 6, 11025 * 26 / 10},
    {"link2", 16000, 2, 16000 * 26 / 10},
};

// The tests look their files up by name in files_, which Make fills. They share those files, so a
// test that has to change one works on a copy.
class AudiodecHandleOggTest : public MediaSuite<AudiodecHandleOggTest, Encoder::Oggenc> {
  public:
    // Encodes the nine single-link files and then the three links, which are joined into one file.
    // Just the joined file is registered for the links, under "chained".
    static void Make(TempDir& dir, std::map<std::string, std::string>& files) {
        // Raised before each use, so the single files get 81 to 89 and the links 90 to 92. The
        // links of a chain must differ in serial number, since Ogg tells logical streams apart by
        // it.
        int serial = 80;
        for (const OggFile& f : kSingleLinks) {
            files[f.name] = MakeOgg(dir, f.name, f.rate, f.channels, f.frames, 0, ++serial);
        }
        Bytes chained;
        for (const OggFile& f : kLinks) {
            const Bytes bytes =
                ReadFileBytes(MakeOgg(dir, f.name, f.rate, f.channels, f.frames, 0, ++serial));
            // An Ogg chain is its complete streams laid end to end, so appending the bytes is
            // enough and no page has to be rewritten. The order of kLinks becomes the order of
            // playback.
            chained.insert(chained.end(), bytes.begin(), bytes.end());
        }
        files["chained"] = dir.File("chained.ogg");
        WriteFileBytes(files["chained"], chained);
    }
};

// Each layout the handle named is the WAV mask of its channel count (none for nine channels).
void ExpectWavMasks(const Delivered& out) {
    // A chained file can name several layouts, so each mask is checked against the channel count
    // it was named with, not against the count the file opened with.
    for (const auto& [channels, mask] : out.layouts) {
        EXPECT_EQ(mask, VorbisChannelMask(channels)) << channels << " channels";
    }
}

constexpr int kSampleFormats[] = {AUDIODEC_SAMPLE_DEFAULT, AUDIODEC_SAMPLE_F32,
                                  AUDIODEC_SAMPLE_S32};

// Decodes each file twice with libvorbisfile, to 16 bits and to floats, and converts the fitting
// one to the bytes the handle should deliver. Each input kind must then give those bytes, with the
// same total, position and facts.
TEST_F(AudiodecHandleOggTest, PcmFactsAndTotalsEqualLibvorbisfileOverEveryInput) {
    std::vector<OggFile> files(std::begin(kSingleLinks), std::end(kSingleLinks));
    // The rate and channels are those of the first link, because the facts are compared before the
    // first Read, when the handle still describes that link.
    files.push_back({"chained", kLinks[0].rate, kLinks[0].channels, 0});
    for (const OggFile& file : files) {
        const std::string& path = files_[file.name];
        const DirectDecode narrow = DecodeDirectly(path);
        const DirectDecode floats = DecodeDirectly(path, true);
        // The direct decode records one channel count per frame, so the length of that list is the
        // frame total, summed over all links of a chain.
        const auto total = static_cast<int64_t>(narrow.frameChannels.size());
        // Without a floor, a reference decode that came out empty would match a handle that
        // delivers nothing.
        ASSERT_GT(total, 10000) << file.name;
        for (const int format : kSampleFormats) {
            // F32 is checked against the float decode. The default format and S32 both start from
            // the 16-bit one, S32 being the same samples in a wider format.
            const Bytes expected =
                AsDelivered(format == AUDIODEC_SAMPLE_F32 ? floats : narrow, true, format);
            const AudiodecOptions options = OptionsOf(format);
            for (const Input input : kInputs) {
                SCOPED_TRACE(testing::Message() << file.name << ", sample format " << format
                                                << ", by " << NameOf(input));
                const auto opened = OpenAs(input, path, &options);
                ASSERT_NE(opened->handle, nullptr) << opened->error;
                Audiodec* a = opened->handle.get();
                const AudiodecInfo info = InfoOf(a);
                EXPECT_EQ(info.format, AUDIODEC_FORMAT_OGG);
                EXPECT_EQ(info.sample_rate, file.rate);
                EXPECT_EQ(info.channels, file.channels);
                EXPECT_EQ(info.sample_format, format);
                EXPECT_EQ(info.bits_per_sample, format == AUDIODEC_SAMPLE_DEFAULT ? 16 : 32);
                EXPECT_EQ(info.source_bits_per_sample, 0);
                EXPECT_EQ(info.seekable, IsPipe(input) ? 0 : 1);
                // A pipe can't be searched for the last page, which is where an Ogg stream states
                // its length, so the total stays -1 there. APE files differ: their test expects
                // the total from a pipe too.
                EXPECT_EQ(info.total_frames, IsPipe(input) ? -1 : total);
                const Delivered out = ReadAll(a, 7);
                EXPECT_EQ(out.last, 0) << AudiodecGetErrorMessage(a);
                EXPECT_EQ(out.frames, total);
                EXPECT_TRUE(out.pcm == expected);
                EXPECT_TRUE(out.damage.empty());
                ExpectWavMasks(out);
                // The position runs on across links: at the end of the chained file it is the sum
                // of all three, not the length of the last.
                EXPECT_EQ(AudiodecTell(a), total);
                EXPECT_EQ(AudiodecGetDamagedFrames(a), 0);
                EXPECT_EQ(AudiodecGetError(a), AUDIODEC_OK) << AudiodecGetErrorMessage(a);
            }
        }
    }
}

// The chained file names each link's format before the Read that delivers the link's first
// frames: the frames delivered under each format named are that link's, as libvorbisfile
// decodes them.
TEST_F(AudiodecHandleOggTest, AChainedFileNamesEachLinksFormatBeforeItsFrames) {
    // Run lengths over the per-frame channel counts: 1, 1, 1, 6, 6 would become {1, 3}, {6, 2}.
    // Neighbouring links must therefore differ in channel count, or two would merge into one entry
    // and the size check below would fail.
    std::vector<std::pair<int, int64_t>> links;  // channels and frames of each link
    for (const int channels : DecodeDirectly(files_["chained"]).frameChannels) {
        if (links.empty() || links.back().first != channels) {
            links.emplace_back(channels, 0);
        }
        ++links.back().second;
    }
    ASSERT_EQ(links.size(), std::size(kLinks));
    for (const Input input : {Input::Memory, Input::PipeIo}) {
        SCOPED_TRACE(NameOf(input));
        const auto opened = OpenAs(input, files_["chained"]);
        ASSERT_NE(opened->handle, nullptr) << opened->error;
        Audiodec* a = opened->handle.get();
        std::vector<std::pair<int, int64_t>> named;
        std::vector<int> rates;
        // Room for 1000 frames of 16-bit samples in up to eight channels, 16000 bytes. The widest
        // link has six channels and needs 12000.
        Bytes room(8 * 2 * 1000);
        int64_t got;
        do {
            // The facts are taken before each Read, and the frames of that Read are booked under
            // them. A Read that ran over a link's end would book frames of the next link here, and
            // the counts would no longer match.
            const AudiodecInfo info = InfoOf(a);
            if (named.empty() || named.back().first != info.channels) {
                named.emplace_back(info.channels, 0);
                rates.push_back(info.sample_rate);
            }
            got = AudiodecRead(a, room.data(), 1000);
            // A negative result is an error code and must not be subtracted from the count. The
            // check after the loop reports it.
            named.back().second += std::max<int64_t>(got, 0);
        } while (got > 0);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(named, links);
        EXPECT_EQ(rates, (std::vector<int>{kLinks[0].rate, kLinks[1].rate, kLinks[2].rate}));
    }
}

// Targets from a fixed seed, and the ends.
std::vector<int64_t> Targets(int64_t total, uint32_t seed) {
    // The total itself is a legal target: it stands behind the last frame, with nothing left to
    // read. The total must be at least 1, or total - 1 would be refused as negative.
    std::vector<int64_t> targets = {0, 1, total - 1, total};
    std::mt19937 random(seed);
    // Both bounds are inclusive, so the end can be drawn as well. The standard fixes the
    // generator's output but not how the distribution maps it, so targets may differ between
    // standard libraries.
    std::uniform_int_distribution<int64_t> anywhere(0, total);
    for (int i = 0; i < 20; ++i) {
        targets.push_back(anywhere(random));
    }
    return targets;
}

// Takes one whole decode through the handle as the reference, then seeks and compares up to 3000
// frames with the same stretch of it. That the whole decode is right is the PCM test's business.
TEST_F(AudiodecHandleOggTest, RandomSeeksLandOnTheFramesOfADecodeFromTheStart) {
    for (const char* name : {"stereo", "mono", "6ch", "chained"}) {
        for (const int format : {AUDIODEC_SAMPLE_DEFAULT, AUDIODEC_SAMPLE_F32}) {
            const Timeline whole = DeliveredTimeline(files_[name], format);
            // The offsets hold the byte at which each frame starts and, last, the end of the PCM,
            // hence one more entry than frames. A multiplication would not do for the chained
            // file, whose 16-bit frames take 2 bytes in the mono link and 12 in the six-channel
            // one.
            const auto total = static_cast<int64_t>(whole.offsets.size() - 1);
            const AudiodecOptions options = OptionsOf(format);
            for (const Input input :
                 {Input::Path, Input::Memory, Input::SeekableIo, Input::SeekableIoWithInitial}) {
                SCOPED_TRACE(testing::Message()
                             << name << ", sample format " << format << ", by " << NameOf(input));
                const auto opened = OpenAs(input, files_[name], &options);
                ASSERT_NE(opened->handle, nullptr) << opened->error;
                Audiodec* a = opened->handle.get();
                int wrong = 0;
                for (const int64_t target : Targets(total, static_cast<uint32_t>(total))) {
                    ASSERT_EQ(AudiodecSeek(a, target), AUDIODEC_OK) << AudiodecGetErrorMessage(a);
                    ASSERT_EQ(AudiodecTell(a), target);
                    // Near the end fewer frames remain: 100 before the end the stretch is 100
                    // long, and at the end itself it is empty.
                    const int64_t want = std::min<int64_t>(3000, total - target);
                    const Delivered got = ReadAll(a, static_cast<uint32_t>(target), want);
                    const auto from =
                        static_cast<std::ptrdiff_t>(whole.offsets[static_cast<size_t>(target)]);
                    const auto to = static_cast<std::ptrdiff_t>(
                        whole.offsets[static_cast<size_t>(target + want)]);
                    // The form of std::equal with four iterators compares lengths as well, so PCM
                    // of the wrong size counts as different and nothing is read past either end.
                    const bool same = got.frames == want &&
                                      std::equal(got.pcm.begin(), got.pcm.end(),
                                                 whole.pcm.begin() + from, whole.pcm.begin() + to);
                    // Counts each mismatch but names the first three, so a broken seek does not
                    // flood the log. The check after the loop shows the full count.
                    if (!same && ++wrong <= 3) {
                        ADD_FAILURE() << "seek to " << target << " differs from the decode";
                    }
                }
                EXPECT_EQ(wrong, 0);
                // Refused outside the stream, the position kept.
                const int64_t at = AudiodecTell(a);
                for (const int64_t outside : {total + 1, int64_t{-1}}) {
                    EXPECT_EQ(AudiodecSeek(a, outside), AUDIODEC_E_ARGUMENT);
                    EXPECT_EQ(AudiodecGetError(a), AUDIODEC_E_ARGUMENT);
                    EXPECT_EQ(AudiodecTell(a), at);
                }
            }
        }
    }
    const auto pipe = OpenAs(Input::PipeIo, files_["stereo"]);
    ASSERT_NE(pipe->handle, nullptr);
    EXPECT_EQ(AudiodecSeek(pipe->handle.get(), 5), AUDIODEC_E_UNSEEKABLE);
    EXPECT_EQ(AudiodecGetError(pipe->handle.get()), AUDIODEC_E_UNSEEKABLE);
    EXPECT_EQ(AudiodecTell(pipe->handle.get()), 0);
}

// The same seed gives the same bytes on any platform, since the standard fixes this generator's
// output. The low 8 bits of each draw are kept.
Bytes RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through unaltered.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// The handle's tags and pictures in their order.
VorbisTags TagsOf(const Audiodec* a) {
    VorbisTags tags;
    for (int i = 0; i < AudiodecTagCount(a); ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so can't be
        // used in a function that returns one.
        EXPECT_EQ(AudiodecTagGet(a, i, &name, &value), AUDIODEC_OK);
        tags.comments.push_back({name, value});
    }
    for (int i = 0; i < AudiodecPictureCount(a); ++i) {
        AudiodecPicture p{};
        EXPECT_EQ(AudiodecPictureGet(a, i, &p), AUDIODEC_OK);
        const auto* data = static_cast<const uint8_t*>(p.data);
        tags.pictures.push_back({p.type, p.mime, p.description, Bytes(data, data + p.bytes)});
    }
    return tags;
}

// Every comment mutagen reads but the pictures, named upper-cased, and the pictures it parses;
// by every input (the comment header opens the stream, so a pipe has them at once), the same
// after the stream was read.
TEST_F(AudiodecHandleOggTest, TagsAndPicturesEqualWhatMutagenReads) {
    const MutagenVorbis mutagen;
    if (!mutagen.Available()) {
        GTEST_SKIP() << "mutagen (python3-mutagen) is not installed";
    }
    VorbisTags written;
    // Names that differ just in case, such as artist and ARTIST, become one name with several
    // values. The empty value, the line break and the second equals sign must come through
    // unchanged.
    written.comments = {
        {"TITLE", "A Title"},
        {"artist", "First Artist"},
        {"ARTIST", "Second Artist"},
        {"Album Artist", "Both"},
        {"comment", ""},
        {"tracknumber", "3"},
        {"Title",
         "\xC3\x9Cn\xC3\xAF c\xC3\xB8"
         "d\xC3\xA9 \xE2\x9C\x93 \xE9\x9F\xB3\xE6\xA5\xBD"},
        {"lyrics", "line one\nline two=still the value"},
    };
    // Vorbis comments carry pictures as base64, which turns 70000 bytes into more than 93000
    // characters. An Ogg page holds at most 65025 bytes of data, so the comment header has to span
    // pages.
    written.pictures = {
        {3, "image/png", "Front \xE2\x9C\x93", RandomBytes(2000, 1)},
        {4, "image/jpeg", "", RandomBytes(70000, 2)},
    };
    const std::string path = dir_->File("tagged.ogg");
    WriteFileBytes(path, ReadFileBytes(files_["stereo"]));
    mutagen.Write(path, written);
    const VorbisTags read = mutagen.Read(path);
    ASSERT_EQ(read.pictures, written.pictures);
    VorbisTags expected;
    for (const VorbisComment& c : read.comments) {
        // A picture is itself a comment under this name. The handle is expected to give it through
        // the picture calls and to leave it out of the tags.
        if (Upper(c.name) != "METADATA_BLOCK_PICTURE") {
            expected.comments.push_back({Upper(c.name), c.value});
        }
    }
    expected.pictures = read.pictures;
    ASSERT_EQ(expected.comments.size(), written.comments.size());
    for (const Input input : kInputs) {
        SCOPED_TRACE(NameOf(input));
        const auto opened = OpenAs(input, path);
        ASSERT_NE(opened->handle, nullptr) << opened->error;
        Audiodec* a = opened->handle.get();
        const VorbisTags before = TagsOf(a);
        EXPECT_EQ(before.comments, expected.comments);
        EXPECT_EQ(before.pictures, expected.pictures);
        // The index counts the values of one name from 0, ignoring case: 0 is "First Artist", 1 is
        // "Second Artist", and 2 finds nothing.
        const char* second = AudiodecTagFind(a, "Artist", 1);
        ASSERT_NE(second, nullptr);
        EXPECT_STREQ(second, "Second Artist");
        EXPECT_EQ(AudiodecTagFind(a, "artist", 2), nullptr);
        EXPECT_EQ(AudiodecTagGet(a, AudiodecTagCount(a), nullptr, nullptr), AUDIODEC_E_ARGUMENT);
        AudiodecPicture none{};
        EXPECT_EQ(AudiodecPictureGet(a, AudiodecPictureCount(a), &none), AUDIODEC_E_ARGUMENT);
        EXPECT_EQ(ReadAll(a, 3).last, 0);
        // Compares the two pointers, not the text, so the string must still be at the same address
        // after the whole stream was read.
        EXPECT_EQ(AudiodecTagFind(a, "ARTIST", 1), second) << "the strings stay until Close";
        const VorbisTags after = TagsOf(a);
        EXPECT_EQ(after.comments, expected.comments);
        EXPECT_EQ(after.pictures, expected.pictures);
    }
}

}  // namespace
