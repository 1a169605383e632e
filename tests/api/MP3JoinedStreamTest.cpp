// MP3 files made of streams joined together (rates and channels changing on the way, with and
// without Info and ID3 tags) and files cut short: Read gives the same frames whatever the sizes
// of its requests, in the format the handle reports before each call; GetTotalFrames is what Read
// delivers or says that only decoding can tell.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/EncodedMedia.h"
#include "support/MediaSuite.h"
#include "support/Mp3Reference.h"
#include "support/StreamHandle.h"
#include "support/TempDir.h"

namespace {

using audiodec::test::Mp3Reference;
using audiodec::test::Mp3Run;
using audiodec::test::ReadFileBytes;
using audiodec::test::TempDir;
using Bytes = std::vector<uint8_t>;

struct Piece {
    const char* name;
    int rate;
    int channels;
    const char* lameOptions;
};

// The pieces the files are joined from: short, so the tests stay quick.
const Piece kPieces[] = {
    {"a", 44100, 2, "-b 128"},
    {"at", 44100, 2, "-b 128 -t"},  // no Info tag
    {"ai", 44100, 2, "-b 128 --add-id3v2 --tt One"},
    {"b", 22050, 1, "-b 32"},
    {"bt", 22050, 1, "-b 32 -t"},
    {"bi", 22050, 1, "-b 32 --add-id3v2 --tt Two"},
    {"c", 48000, 2, "-b 96"},
    {"ct", 48000, 2, "-b 96 -t"},
    {"ci", 48000, 2, "-b 96 --tt Three"},  // an ID3v1 tag at its end
    {"m", 44100, 1, "-b 64 -m m"},
    {"f", 44100, 2, "-b 320 --freeformat -t"},  // a frame tells its size by the header after it
};

struct Joined {
    const char* name;
    std::vector<std::string> pieces;
    size_t cutFirstTo = 0;  // bytes the first piece keeps (0: all)
};

const Joined kJoined[] = {
    {"44.1 stereo, 22.05 mono", {"a", "b"}},
    {"44.1 stereo, 22.05 mono, 48 stereo", {"a", "b", "c"}},
    {"the same without Info tags", {"at", "bt", "ct"}},
    {"the same with ID3 tags", {"ai", "bi", "ci"}},
    {"22.05 mono, 44.1 stereo, 22.05 mono", {"b", "a", "b"}},
    {"44.1 stereo, 44.1 mono", {"a", "m"}},
    {"one file twice", {"a", "a"}},
    {"a file cut short", {"a"}, 5000},
    {"a file cut short, then 22.05 mono", {"a", "b"}, 5000},
};

// A handle over the file's bytes, in memory or through the host's callbacks.
class Handle : public audiodec::test::StreamHandle<audiodec::test::Mp3Family> {
  public:
    Handle(const Bytes& bytes, bool keep, int format, bool callbacks = false)
        : StreamHandle(bytes,
                       callbacks ? audiodec::test::StreamInput::SeekableIo
                                 : audiodec::test::StreamInput::Memory,
                       format, 777, keep) {}
};

// Everything Read delivers, and the format of each run of frames as reported before the calls
// that delivered it.
struct Delivery {
    Bytes pcm;
    std::vector<std::pair<int64_t, int>> formats;  // (first frame, rate * 10 + channels)
    int64_t frames = 0;
};

// Reads to the end in requests of sizes from `sizes` (cycled; 0 draws 1 to 5000 at random).
Delivery ReadAll(MP3Decoder* decoder, int format, const std::vector<int>& sizes) {
    Delivery out;
    std::mt19937 random(7);
    const size_t sampleBytes = format == AUDIODEC_SAMPLE_DEFAULT ? 2 : 4;
    Bytes chunk;
    for (size_t call = 0; call < 5000000; ++call) {
        const int frames = sizes[call % sizes.size()] > 0
                               ? sizes[call % sizes.size()]
                               : std::uniform_int_distribution<int>(1, 5000)(random);
        const int rate = MP3DecoderGetSampleRate(decoder);
        const int channels = MP3DecoderGetChannels(decoder);
        const size_t room =
            static_cast<size_t>(frames) * static_cast<size_t>(channels) * sampleBytes;
        chunk.assign(room + 64, 0xA5);
        const int got = MP3DecoderRead(decoder, chunk.data(), frames);
        EXPECT_TRUE(std::all_of(chunk.begin() + static_cast<long>(room), chunk.end(),
                                [](uint8_t b) { return b == 0xA5; }))
            << "wrote past the frames of the format reported before the call";
        if (got <= 0) {
            EXPECT_EQ(got, 0) << "Read failed";
            break;
        }
        EXPECT_LE(got, frames);
        if (out.formats.empty() || out.formats.back().second != rate * 10 + channels) {
            out.formats.emplace_back(out.frames, rate * 10 + channels);
        }
        out.pcm.insert(
            out.pcm.end(), chunk.begin(),
            chunk.begin() + static_cast<long>(static_cast<size_t>(got) *
                                              static_cast<size_t>(channels) * sampleBytes));
        out.frames += got;
    }
    return out;
}

Bytes DecodeBlockLoop(MP3Decoder* decoder) {
    Bytes out;
    const uint8_t* buffer = MP3DecoderGetBuffer(decoder);
    for (int bytes; (bytes = MP3DecoderDecodeBlock(decoder)) > 0;) {
        out.insert(out.end(), buffer, buffer + bytes);
    }
    return out;
}

// libmpg123 reading the bytes itself at the stream's own rates and channels, gapless: the runs of
// one format, each with its PCM.
std::vector<std::pair<int, Bytes>> DecodeDirect(const Bytes& file, bool asFloat) {
    std::vector<std::pair<int, Bytes>> runs;
    for (const Mp3Run& run : Mp3Reference(true, asFloat).DecodeBytes(file)) {
        runs.emplace_back(static_cast<int>(run.rate) * 10 + run.channels, run.pcm);
    }
    return runs;
}

class MP3JoinedTest
    : public audiodec::test::MediaSuite<MP3JoinedTest, audiodec::test::Encoder::Lame,
                                        std::map<std::string, Bytes>> {
  public:
    static void Make(TempDir& dir, std::map<std::string, Bytes>& files) {
        std::map<std::string, Bytes> pieces;
        for (const Piece& p : kPieces) {
            const int frames = p.rate / 2 + p.rate / 9 + 31;  // no whole number of MPEG frames
            pieces[p.name] = ReadFileBytes(
                audiodec::test::MakeMp3(dir, p.name, p.rate, p.channels, frames, p.lameOptions));
        }
        for (const Joined& j : kJoined) {
            Bytes file;
            for (size_t i = 0; i < j.pieces.size(); ++i) {
                const Bytes& piece = pieces[j.pieces[i]];
                const size_t keep = i == 0 && j.cutFirstTo > 0 ? j.cutFirstTo : piece.size();
                file.insert(file.end(), piece.begin(), piece.begin() + static_cast<long>(keep));
            }
            files[j.name] = file;
        }
    }
};

const std::vector<int> kOneAtATime = {1};
const std::vector<std::vector<int>> kPatterns = {
    {0}, {4096}, {1152}, {576, 1, 3, 1151, 2}, {100000}};

TEST_F(MP3JoinedTest, ReadGivesTheSameFramesWhateverItsRequests) {
    for (const Joined& j : kJoined) {
        SCOPED_TRACE(j.name);
        const Bytes& file = files_[j.name];
        for (const bool keep : {false, true}) {
            for (const int format :
                 {AUDIODEC_SAMPLE_DEFAULT, AUDIODEC_SAMPLE_F32, AUDIODEC_SAMPLE_S32}) {
                SCOPED_TRACE(testing::Message() << (keep ? "source format" : "44.1 kHz stereo")
                                                << ", sample format " << format);
                Handle single(file, keep, format);
                ASSERT_TRUE(single.ok());
                const Delivery reference = ReadAll(single.get(), format, kOneAtATime);
                ASSERT_GT(reference.frames, 10000);
                for (const std::vector<int>& sizes : kPatterns) {
                    SCOPED_TRACE(testing::Message() << "requests of " << sizes[0] << " first");
                    Handle h(file, keep, format, sizes[0] == 1152);
                    ASSERT_TRUE(h.ok());
                    const Delivery got = ReadAll(h.get(), format, sizes);
                    EXPECT_EQ(got.frames, reference.frames);
                    EXPECT_TRUE(got.pcm == reference.pcm);
                    EXPECT_EQ(got.formats, reference.formats);
                    EXPECT_EQ(MP3DecoderTellFrame(h.get()), got.frames);
                }
                if (!keep && format == AUDIODEC_SAMPLE_DEFAULT) {
                    Handle loop(file, false, format);
                    EXPECT_TRUE(DecodeBlockLoop(loop.get()) == reference.pcm);
                    // And the classic conversion by path.
                    const std::string path = dir_->File("joined.mp3");
                    audiodec::test::WriteFileBytes(path, file);
                    MP3Decoder* classic = MP3DecoderNew();
                    ASSERT_TRUE(MP3DecoderSetup(classic, path.c_str()));
                    EXPECT_TRUE(DecodeBlockLoop(classic) == reference.pcm);
                    MP3DecoderDelete(classic);
                }
            }
        }
    }
}

// In the stream's own format the runs are libmpg123's own, format by format: a Read stops where
// the format changes, and the handle then reports the new one.
TEST_F(MP3JoinedTest, SourceFormatRunsAreLibmpg123s) {
    for (const Joined& j : kJoined) {
        SCOPED_TRACE(j.name);
        for (const bool asFloat : {false, true}) {
            const int format = asFloat ? AUDIODEC_SAMPLE_F32 : AUDIODEC_SAMPLE_DEFAULT;
            const auto runs = DecodeDirect(files_[j.name], asFloat);
            Handle h(files_[j.name], true, format);
            ASSERT_TRUE(h.ok());
            const Delivery got = ReadAll(h.get(), format, {0});
            ASSERT_EQ(got.formats.size(), runs.size());
            size_t at = 0;
            int64_t frames = 0;
            for (size_t r = 0; r < runs.size(); ++r) {
                SCOPED_TRACE(r);
                EXPECT_EQ(got.formats[r].second, runs[r].first);
                EXPECT_EQ(got.formats[r].first, frames);
                const size_t frameBytes =
                    static_cast<size_t>(runs[r].first % 10) * (asFloat ? 4 : 2);
                frames += static_cast<int64_t>(runs[r].second.size() / frameBytes);
                ASSERT_LE(at + runs[r].second.size(), got.pcm.size());
                EXPECT_TRUE(std::equal(runs[r].second.begin(), runs[r].second.end(),
                                       got.pcm.begin() + static_cast<long>(at)));
                at += runs[r].second.size();
            }
            EXPECT_EQ(at, got.pcm.size());
        }
    }
}

// The length of a single stream is what Read delivers; that of streams joined together is known
// only by decoding (libmpg123 trims and counts them by rules of its own), and seeks in them are
// refused, since libmpg123 maps their positions as if they were one stream.
TEST_F(MP3JoinedTest, TotalFramesIsWhatReadDeliversOrUnknown) {
    for (const Joined& j : kJoined) {
        SCOPED_TRACE(j.name);
        const bool joined = j.pieces.size() > 1;
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(keep ? "source format" : "44.1 kHz stereo");
            Handle h(files_[j.name], keep, AUDIODEC_SAMPLE_DEFAULT, true);
            ASSERT_TRUE(h.ok());
            const int64_t total = MP3DecoderGetTotalFrames(h.get());
            const int64_t delivered = ReadAll(h.get(), AUDIODEC_SAMPLE_DEFAULT, {0}).frames;
            const int seek = MP3DecoderSeekFrame(h.get(), delivered / 3);
            if (joined) {
                EXPECT_EQ(total, -1);
                EXPECT_EQ(seek, AUDIODEC_E_UNSUPPORTED);
                EXPECT_EQ(MP3DecoderGetError(h.get()), AUDIODEC_E_UNSUPPORTED);
            } else {
                EXPECT_EQ(total, delivered);
                EXPECT_EQ(seek, 0);
                EXPECT_EQ(MP3DecoderTellFrame(h.get()), delivered / 3);
            }
        }
    }
}

// A file cut anywhere, its Info tag announcing more than it holds: the length is still exactly
// what Read delivers, at the stream's rate and resampled. So too with the file's ID3v1 tag after
// the cut, where libmpg123 stops at the frame that runs into the tag as on a failed read, with no
// count of its own (the Info tag's claim, or a guess from the file's size), and without an Info
// tag; a cut in the second frame of a free-format stream leaves one frame, whose size only the
// header after it tells.
TEST_F(MP3JoinedTest, FilesCutShortKnowTheirLength) {
    Bytes id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, 0);
    for (const char* piece : {"a", "b", "c", "f"}) {
        const Bytes whole = ReadFileBytes(dir_->File(std::string(piece) + ".mp3"));
        // Across the file, and inside the last frames (where the tag's padding lies).
        std::vector<size_t> cuts = {1500};
        for (size_t i = 1; i < 8; ++i) {
            cuts.push_back(whole.size() * i / 8 + i);
        }
        for (const size_t back : {1u, 150u, 400u, 700u, 1100u}) {
            cuts.push_back(whole.size() - back);
        }
        for (const size_t cut : cuts) {
            for (const bool tagAfter : {false, true}) {
                SCOPED_TRACE(testing::Message() << piece << " cut to " << cut
                                                << (tagAfter ? ", ID3v1 tag after" : ""));
                Bytes file(whole.begin(), whole.begin() + static_cast<long>(cut));
                if (tagAfter) {
                    file.insert(file.end(), id3v1.begin(), id3v1.end());
                }
                for (const bool keep : {false, true}) {
                    Handle h(file, keep, AUDIODEC_SAMPLE_DEFAULT);
                    ASSERT_TRUE(h.ok());
                    const int64_t total = MP3DecoderGetTotalFrames(h.get());
                    EXPECT_EQ(total, ReadAll(h.get(), AUDIODEC_SAMPLE_DEFAULT, {4096}).frames);
                }
            }
        }
    }
}

}  // namespace

// A file cut short of the length its Info tag states says so once Read reaches its end: the
// handle's error is AUDIODEC_E_DAMAGED exactly when frames are missing from the output, whatever
// the input (memory, a pipe, the file by path in the classic format) and the output's format. A
// cut inside the ID3v1 tag after the audio loses nothing. Without an Info tag (lame writes none
// into frames too small for it, as those of "b") nothing states a length: only a pipe, whose end
// libmpg123 meets inside a frame, reports one then.
TEST_F(MP3JoinedTest, FilesCutShortOfTheirInfoTagEndDamaged) {
    struct Way {
        const char* name;
        bool keep;
        bool pipe;
        bool path;
        bool blocks = false;  // the DecodeBlock loop instead of Read
    };
    const Way ways[] = {
        {"memory", false, false, false},       {"memory, source format", true, false, false},
        {"pipe", false, true, false},          {"pipe, source format", true, true, false},
        {"path, classic", false, false, true}, {"path, classic loop", false, false, true, true}};
    const std::string path = dir_->File("cut.mp3");
    for (const std::string piece : {"a", "c", "ci", "at", "b"}) {
        const bool stated = piece == "a" || piece == "c" || piece == "ci";
        const Bytes whole = ReadFileBytes(dir_->File(piece + ".mp3"));
        // The whole file first: what each way delivers when nothing is missing.
        std::vector<size_t> cuts = {whole.size(), whole.size() / 2};
        for (const size_t back : {size_t{1}, size_t{60}, size_t{400}, size_t{1100}}) {
            cuts.push_back(whole.size() - back);
        }
        std::map<std::string, int64_t> wholeFrames;
        bool sawLoss = false;
        for (const size_t cut : cuts) {
            const Bytes file(whole.begin(), whole.begin() + static_cast<long>(cut));
            audiodec::test::WriteFileBytes(path, file);
            for (const Way& way : ways) {
                SCOPED_TRACE(testing::Message() << piece << " cut to " << cut << ", " << way.name);
                MP3Decoder* decoder = MP3DecoderNew();
                MP3DecoderKeepSourceFormat(decoder, way.keep);
                audiodec::test::HostStream host(file, false, 999);
                const bool ok = way.path ? MP3DecoderSetup(decoder, path.c_str())
                                : way.pipe
                                    ? MP3DecoderSetupIo(decoder, host.Io(), host.User())
                                    : MP3DecoderSetupMemory(decoder, file.data(), file.size());
                EXPECT_TRUE(ok);
                std::vector<uint8_t> pcm(size_t{3000} * 4);
                int64_t frames = 0;
                if (way.blocks) {
                    frames = static_cast<int64_t>(DecodeBlockLoop(decoder).size() / 4);
                }
                for (int got;
                     !way.blocks && (got = MP3DecoderRead(decoder, pcm.data(), 1000)) != 0;) {
                    if (got < 0) {
                        // What libmpg123 reports (a pipe ending inside a frame) ends the stream.
                        EXPECT_EQ(got, AUDIODEC_E_DAMAGED);
                        EXPECT_EQ(MP3DecoderRead(decoder, pcm.data(), 1000), 0);
                        break;
                    }
                    frames += got;
                }
                const int error = MP3DecoderGetError(decoder);
                MP3DecoderDelete(decoder);
                if (cut == whole.size()) {
                    wholeFrames[way.name] = frames;
                }
                const bool lost = frames < wholeFrames[way.name];
                sawLoss = sawLoss || lost;
                if (!lost || stated || !way.pipe) {
                    EXPECT_EQ(error, lost && stated ? AUDIODEC_E_DAMAGED : 0) << frames;
                }
            }
        }
        EXPECT_TRUE(sawLoss);
    }
}
