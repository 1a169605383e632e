/*
 * Decodes Ogg Vorbis files block by block through the handle and holds the outcome against
 * libvorbisfile driven directly. Make writes the shared files and stores their paths by name, and
 * the tests look them up in files_. DecodeAll and ReferenceDecode run the same loop and record
 * return codes in order beside the PCM, so comparing two Decoded values checks block borders and
 * the place of errors as well as the sound. Other tests damage or cut the bytes first, or count
 * this process's open descriptors around Setup and Delete, which needs Linux's /proc.
 */
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audiodec.h"
#include "support/DecoderHandle.h"
#include "support/EncodedMedia.h"
#include "support/HostStream.h"
#include "support/MediaSuite.h"
#include "support/SignalWav.h"
#include "support/TempDir.h"

namespace {

using audiodec::test::MakeOgg;
using audiodec::test::OggHandle;
using audiodec::test::ReadFileBytes;
using audiodec::test::SynthesizedWav;
using audiodec::test::TempDir;
using audiodec::test::WriteFileBytes;

// Both loops must work with the same size: results are compared call by call, and a reference
// asking for another size could cut the same PCM into different blocks.
constexpr int kBufferBytes = 16384;
// Ends the loop when a decoder never returns 0. The last recorded result is then not 0, which the
// tests that look at results.back() report.
constexpr int kMaxCalls = 100000;

// What the decoder hands back: every DecodeBlock result in order and the PCM bytes concatenated.
struct Decoded {
    // Errors are kept in their place among the block sizes, and the closing 0 is kept too, so a
    // run that reaches the end has one entry more than it has blocks and errors.
    std::vector<int> results;
    std::vector<uint8_t> pcm;
    // A set, so a format counts once however many blocks carry it: a chained file with two formats
    // leaves two entries.
    std::set<std::pair<int, int>> formats;  // (rate, channels) seen after positive results
};

// The reference: libvorbisfile driven directly, with the arguments the decoder must use.
Decoded ReferenceDecode(const std::string& path) {
    Decoded out;
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0) {
        ADD_FAILURE() << "libvorbisfile cannot open " << path;
        return out;
    }
    std::vector<char> buffer(kBufferBytes);
    int section = 0;
    for (int call = 0; call < kMaxCalls; ++call) {
        // The three numbers ask for little-endian, 16-bit, signed samples. A negative return is a
        // stream error, not the end, so the loop records it and calls again.
        const long got = ov_read(&file, buffer.data(), kBufferBytes, 0, 2, 1, &section);
        out.results.push_back(static_cast<int>(got));
        if (got == 0) {
            break;
        }
        if (got > 0) {
            out.pcm.insert(out.pcm.end(), buffer.begin(), buffer.begin() + got);
            // -1 asks for the link being decoded now. Asked after ov_read, it gives the format of
            // the block just delivered, also behind a change of link.
            const vorbis_info* info = ov_info(&file, -1);
            out.formats.insert({static_cast<int>(info->rate), info->channels});
        }
    }
    ov_clear(&file);
    return out;
}

// Needs a handle that is set up: without a stream DecodeBlock returns OV_EINVAL, not 0, and the
// loop would run to kMaxCalls. The buffer pointer is taken once before the first block, and each
// round checks that it still holds.
Decoded DecodeAll(OggDecoder* decoder) {
    Decoded out;
    const uint8_t* buffer = OggDecoderGetBuffer(decoder);
    for (int call = 0; call < kMaxCalls; ++call) {
        const int got = OggDecoderDecodeBlock(decoder);
        out.results.push_back(got);
        EXPECT_EQ(OggDecoderGetBuffer(decoder), buffer) << "the buffer moved";
        if (got == 0) {
            break;
        }
        // A negative result brings no PCM, so nothing is copied for it; the old block still in the
        // buffer would otherwise be appended again.
        if (got > 0) {
            out.pcm.insert(out.pcm.end(), buffer, buffer + got);
            out.formats.insert({OggDecoderGetSampleRate(decoder), OggDecoderGetChannels(decoder)});
        }
    }
    return out;
}

// The directory iterator holds a descriptor of its own while it counts, so the number is too high
// by the same amount on each call. Use only the difference between two calls.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class OggDecoderTest
    : public audiodec::test::MediaSuite<OggDecoderTest, audiodec::test::Encoder::Oggenc> {
  public:
    // Lengths are chosen with a fraction of a second, so that the whole seconds reported by
    // GetLength differ from a rounded value: 44100 * 5 / 2 is 110250 frames, or 2.5 s.
    static void Make(TempDir& dir, std::map<std::string, std::string>& files) {
        // name, rate, channels, frames, quality, serial
        files["stereo44k"] = MakeOgg(dir, "stereo44k", 44100, 2, 44100 * 5 / 2, 2, 101);
        files["mono44k"] = MakeOgg(dir, "mono44k", 44100, 1, 44100 * 3 / 2, 2, 102);
        files["stereo11k"] = MakeOgg(dir, "stereo11k", 11025, 2, 11025 * 37 / 10, 1, 103);
        // The two links get different serial numbers, as Ogg requires of streams chained in one
        // file, and different rates and channel counts, so that a change of link shows in the
        // format.
        const std::string first = MakeOgg(dir, "link1", 8000, 1, 8000 * 26 / 10, 0, 201);
        const std::string second = MakeOgg(dir, "link2", 11025, 2, 11025 * 26 / 10, 0, 202);
        // Ogg streams are chained by plain concatenation: the second file's header pages follow
        // the first file's last page, and nothing has to be rewritten.
        std::vector<uint8_t> chained = ReadFileBytes(first);
        const std::vector<uint8_t> tail = ReadFileBytes(second);
        chained.insert(chained.end(), tail.begin(), tail.end());
        files["chained"] = dir.File("chained.ogg");
        WriteFileBytes(files["chained"], chained);
    }
};

// frames is the number of sample instants encoded, seconds the length with its fraction dropped:
// 40792 frames at 11025 Hz are just under 3.7 s, so 3.
struct GoodFile {
    const char* name;
    int rate;
    int channels;
    int frames;
    int seconds;
};

TEST_F(OggDecoderTest, DecodesEachFormatExactlyAsLibvorbisfileDoes) {
    const GoodFile cases[] = {
        {"stereo44k", 44100, 2, 44100 * 5 / 2, 2},
        {"mono44k", 44100, 1, 44100 * 3 / 2, 1},
        {"stereo11k", 11025, 2, 11025 * 37 / 10, 3},
    };
    for (const GoodFile& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& path = files_[c.name];
        OggHandle h;
        ASSERT_NE(h.get(), nullptr);
        EXPECT_EQ(OggDecoderGetBuffer(h.get()), nullptr);
        ASSERT_TRUE(OggDecoderSetup(h.get(), path.c_str()));
        ASSERT_NE(OggDecoderGetBuffer(h.get()), nullptr);
        EXPECT_EQ(OggDecoderGetLength(h.get()), c.seconds);
        EXPECT_EQ(OggDecoderGetSampleRate(h.get()), c.rate);
        EXPECT_EQ(OggDecoderGetChannels(h.get()), c.channels);

        const Decoded got = DecodeAll(h.get());
        // Stops before the last entry, which is the closing 0 and is checked below. Writing i + 1
        // on the left avoids the wrap that size() - 1 would give on an empty vector.
        for (size_t i = 0; i + 1 < got.results.size(); ++i) {
            const int n = got.results[i];
            ASSERT_GT(n, 0) << "block " << i;
            ASSERT_LE(n, kBufferBytes);
            // A sample instant takes 2 bytes per channel, so a stereo block must be a multiple of
            // 4 bytes and a mono block a multiple of 2.
            ASSERT_EQ(n % (2 * c.channels), 0) << "block " << i << " splits a sample instant";
        }
        ASSERT_EQ(got.results.back(), 0);
        // Every input sample instant comes back once, as 16-bit interleaved PCM.
        EXPECT_EQ(got.pcm.size(),
                  static_cast<size_t>(c.frames) * static_cast<size_t>(c.channels) * 2);
        const Decoded want = ReferenceDecode(path);
        EXPECT_EQ(got.results, want.results);
        EXPECT_TRUE(got.pcm == want.pcm) << "PCM differs from a direct ov_read loop";
        EXPECT_EQ(OggDecoderDecodeBlock(h.get()), 0) << "a read after the end";
    }
}

TEST_F(OggDecoderTest, ChainedFileDecodesEveryLinkAndCountsTheirLengthTogether) {
    const std::string& path = files_["chained"];
    OggHandle h;
    ASSERT_TRUE(OggDecoderSetup(h.get(), path.c_str()));
    // 2.6 s + 2.6 s: the length is over both links, not the first alone.
    EXPECT_EQ(OggDecoderGetLength(h.get()), 5);
    // Asked before any block is decoded, so the answer is the first link's format; the second
    // link's shows up in got.formats once decoding gets there.
    EXPECT_EQ(OggDecoderGetSampleRate(h.get()), 8000);
    EXPECT_EQ(OggDecoderGetChannels(h.get()), 1);
    const Decoded got = DecodeAll(h.get());
    const Decoded want = ReferenceDecode(path);
    EXPECT_EQ(got.results, want.results);
    EXPECT_TRUE(got.pcm == want.pcm);
    // 20800 mono frames of 2 bytes and 28665 stereo frames of 4 bytes: 41600 + 114660 = 156260
    // bytes.
    EXPECT_EQ(got.pcm.size(), size_t{8000 * 26 / 10 * 2 + 11025 * 26 / 10 * 4});
    const std::set<std::pair<int, int>> links{{8000, 1}, {11025, 2}};
    EXPECT_EQ(got.formats, links);
}

TEST_F(OggDecoderTest, LengthDropsTheFraction) {
    // 59.9 s at a low rate and quality, so the file stays small; rounding would give 60.
    const std::string path = MakeOgg(*dir_, "long", 8000, 1, 8000 * 599 / 10, -1, 301);
    OggHandle h;
    ASSERT_TRUE(OggDecoderSetup(h.get(), path.c_str()));
    EXPECT_EQ(OggDecoderGetLength(h.get()), 59);
}

TEST_F(OggDecoderTest, DamagedPageReportsAnErrorAndDecodingGoesOn) {
    std::vector<uint8_t> bytes = ReadFileBytes(files_["stereo44k"]);
    std::vector<size_t> pages;
    // Finds pages by their four-byte capture pattern. The bound i + 4 <= size keeps the look-ahead
    // inside the vector.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i] == 'O' && bytes[i + 1] == 'g' && bytes[i + 2] == 'g' && bytes[i + 3] == 'S') {
            pages.push_back(i);
        }
    }
    // With at least seven pages the middle one has index 3 or more, which keeps the damage away
    // from the start of the file, where the Vorbis headers that Setup needs are.
    ASSERT_GT(pages.size(), 6u);
    // A page in the middle of the audio: its checksum fails and its packets are lost.
    const size_t page = pages[pages.size() / 2];
    // Starts behind the fixed 27-byte page header, so the page is still found as a page. XOR with
    // a nonzero value changes each of the 60 bytes, where writing a constant could leave some as
    // they were.
    for (size_t i = page + 60; i < page + 120; ++i) {
        bytes[i] ^= 0x5A;
    }
    const std::string path = dir_->File("damaged.ogg");
    WriteFileBytes(path, bytes);

    OggHandle h;
    ASSERT_TRUE(OggDecoderSetup(h.get(), path.c_str()));
    const Decoded got = DecodeAll(h.get());
    const Decoded want = ReferenceDecode(path);
    EXPECT_EQ(got.results, want.results);
    EXPECT_TRUE(got.pcm == want.pcm);
    // Starts at size() to mean that no error was found, which the assertion after the loop turns
    // into a failure.
    size_t firstError = got.results.size();
    for (size_t i = 0; i < got.results.size(); ++i) {
        if (got.results[i] < 0) {
            firstError = i;
            break;
        }
    }
    ASSERT_LT(firstError, got.results.size()) << "no error reported for the damaged page";
    // The next entry is read below, so it must exist; an error as the last result would index past
    // the end.
    ASSERT_LT(firstError + 1, got.results.size());
    EXPECT_GT(got.results[firstError + 1], 0) << "decoding stopped at the damage";
    EXPECT_EQ(got.results.back(), 0);
}

// A file cut short (inside a page, or after a whole page that does not end the stream) leaves
// AUDIODEC_E_DAMAGED once decoding reaches its end, by path, from memory and through seekable
// callbacks, by Read and by the classic loop; a whole file, also one with bytes appended after
// its last page (a tag some programs add), leaves none. The frames delivered are what the file
// holds either way.
TEST_F(OggDecoderTest, AFileCutShortEndsDamaged) {
    const std::vector<uint8_t> whole = ReadFileBytes(files_["stereo44k"]);
    // Overwritten at each match, so it ends as the offset of the last page in the file.
    size_t lastPage = 0;
    for (size_t i = 0; i + 4 <= whole.size(); ++i) {
        if (std::equal(whole.begin() + static_cast<long>(i),
                       whole.begin() + static_cast<long>(i) + 4, "OggS")) {
            lastPage = i;
        }
    }
    // Guards the fixture: cutting before the last page must still leave more than half of the
    // file, so that the case tests a long stream with its end missing.
    ASSERT_GT(lastPage, whole.size() / 2);
    std::vector<uint8_t> tagged = whole;
    tagged.insert(tagged.end(), 128, 'T');
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool damaged;
    } cases[] = {
        {"whole", whole, false},
        {"a tag after the last page", tagged, false},
        {"cut inside the last page", {whole.begin(), whole.end() - 700}, true},
        {"cut before the last page",
         {whole.begin(), whole.begin() + static_cast<long>(lastPage)},
         true},
        {"cut to a third",
         {whole.begin(), whole.begin() + static_cast<long>(whole.size() / 3)},
         true},
    };
    const std::string path = dir_->File("cut.ogg");
    for (const auto& c : cases) {
        WriteFileBytes(path, c.bytes);
        for (const char* way : {"path", "memory", "callbacks", "classic loop"}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << way);
            OggHandle h;
            audiodec::test::HostStream host(c.bytes, true, 5000);
            const std::string w = way;
            // The path and the classic loop are set up alike and differ only in how they are read
            // afterwards.
            const bool ok = w == "memory"
                                ? OggDecoderSetupMemory(h.get(), c.bytes.data(), c.bytes.size())
                            : w == "callbacks" ? OggDecoderSetupIo(h.get(), host.Io(), host.User())
                                               : OggDecoderSetup(h.get(), path.c_str());
            ASSERT_TRUE(ok);
            int64_t frames = 0;
            if (w == "classic loop") {
                // The file is stereo and the blocks are 16-bit, so 4 bytes make one frame.
                frames = static_cast<int64_t>(DecodeAll(h.get()).pcm.size() / 4);
            } else {
                std::vector<uint8_t> pcm(4096 * 4);
                // Read counts in frames, not bytes: 4096 frames of 4 bytes fill the buffer
                // exactly. The loop ends on 0 and on an error alike, and the two checks below tell
                // them apart.
                for (int got; (got = OggDecoderRead(h.get(), pcm.data(), 4096)) > 0;) {
                    frames += got;
                }
            }
            EXPECT_EQ(frames, OggDecoderGetTotalFrames(h.get()));
            EXPECT_EQ(OggDecoderGetError(h.get()), c.damaged ? AUDIODEC_E_DAMAGED : 0);
        }
    }
}

TEST_F(OggDecoderTest, SetupRefusesFilesThatAreNotOggVorbisAndClosesThem) {
    const std::string wav = dir_->File("tone.wav");
    WriteFileBytes(wav, SynthesizedWav(8000, 1, 8000, 7));
    const std::string empty = dir_->File("empty.ogg");
    WriteFileBytes(empty, {});
    // An Ogg page header in front of garbage: a container without a Vorbis stream.
    std::vector<uint8_t> fake{'O', 'g', 'g', 'S', 0, 2};
    // resize keeps the six bytes already there and fills the rest with 0xA5, so the capture
    // pattern is real and what follows is not a Vorbis stream.
    fake.resize(4096, 0xA5);
    const std::string notVorbis = dir_->File("fake.ogg");
    WriteFileBytes(notVorbis, fake);
    const std::string missing = dir_->File("missing.ogg");

    for (const std::string& path : {missing, wav, empty, notVorbis}) {
        SCOPED_TRACE(path);
        // Taken before the handle exists, so a descriptor left by either New or the failed Setup
        // would show.
        const int before = OpenDescriptors();
        OggHandle h;
        ASSERT_NE(h.get(), nullptr);
        EXPECT_FALSE(OggDecoderSetup(h.get(), path.c_str()));
        EXPECT_EQ(OpenDescriptors(), before) << "the file stream was left open";
        EXPECT_EQ(OggDecoderGetBuffer(h.get()), nullptr);
        // A failed Setup leaves the same answers as no Setup at all; HandleNeverSetUpIsSafe
        // expects the same null buffer and OV_EINVAL.
        EXPECT_EQ(OggDecoderDecodeBlock(h.get()), OV_EINVAL);
        EXPECT_EQ(OggDecoderGetLength(h.get()), OV_EINVAL);
        EXPECT_EQ(OggDecoderGetSampleRate(h.get()), 0);
        EXPECT_EQ(OggDecoderGetChannels(h.get()), 0);
        // After a failure the handle may still be set up with a good file.
        EXPECT_TRUE(OggDecoderSetup(h.get(), files_["mono44k"].c_str()));
        EXPECT_GT(OggDecoderDecodeBlock(h.get()), 0);
    }
}

TEST_F(OggDecoderTest, HandleNeverSetUpIsSafe) {
    OggHandle h;
    ASSERT_NE(h.get(), nullptr);
    EXPECT_EQ(OggDecoderGetBuffer(h.get()), nullptr);
    EXPECT_EQ(OggDecoderDecodeBlock(h.get()), OV_EINVAL);
    EXPECT_EQ(OggDecoderGetLength(h.get()), OV_EINVAL);
    // A null path is refused with false, and deleting a null handle must do nothing.
    EXPECT_FALSE(OggDecoderSetup(h.get(), nullptr));
    OggDecoderDelete(nullptr);
}

// The classic calls return libvorbisfile's codes (DecodeBlock's stream errors, OV_EINVAL before
// Setup): each has a text of its own, not the text of a code nobody knows.
TEST_F(OggDecoderTest, LibvorbisfileCodesHaveTextsOfTheirOwn) {
    // Serves as the sample of the text given for an unknown code; each code below must differ from
    // it.
    const std::string unknown = AudiodecErrorText(-9999);
    OggHandle h;
    const int notSetUp = OggDecoderDecodeBlock(h.get());
    ASSERT_EQ(notSetUp, OV_EINVAL);
    EXPECT_NE(AudiodecErrorText(notSetUp), unknown);
    std::set<std::string> texts;
    for (const int code : {OV_EREAD, OV_EFAULT, OV_EIMPL, OV_EINVAL, OV_ENOTVORBIS, OV_EBADHEADER,
                           OV_EVERSION, OV_ENOTAUDIO, OV_EBADPACKET, OV_EBADLINK, OV_ENOSEEK}) {
        SCOPED_TRACE(code);
        const std::string text = AudiodecErrorText(code);
        EXPECT_NE(text, unknown);
        // insert reports false in second when the text is already in the set, which is how two
        // codes with one text are found.
        EXPECT_TRUE(texts.insert(text).second) << "two codes share \"" << text << "\"";
        // Walks the public codes downwards from AUDIODEC_OK, so it relies on their being
        // consecutive negative numbers. A code added below AUDIODEC_E_NEED_MORE would not be
        // compared until this bound moves.
        for (int public_code = AUDIODEC_OK; public_code >= AUDIODEC_E_NEED_MORE; --public_code) {
            EXPECT_NE(text, AudiodecErrorText(public_code));
        }
    }
}

TEST_F(OggDecoderTest, SecondSetupIsRefusedAndTheFirstStreamGoesOn) {
    const int before = OpenDescriptors();
    OggHandle h;
    ASSERT_TRUE(OggDecoderSetup(h.get(), files_["stereo44k"].c_str()));
    const uint8_t* buffer = OggDecoderGetBuffer(h.get());
    EXPECT_FALSE(OggDecoderSetup(h.get(), files_["mono44k"].c_str()));
    // One descriptor more than before belongs to the first stream, which stays open while the
    // handle lives; two more would mean that the refused file was opened.
    EXPECT_EQ(OpenDescriptors(), before + 1) << "the refused Setup opened a file";
    EXPECT_EQ(OggDecoderGetBuffer(h.get()), buffer);
    EXPECT_EQ(OggDecoderGetChannels(h.get()), 2);
    const Decoded got = DecodeAll(h.get());
    EXPECT_TRUE(got.pcm == ReferenceDecode(files_["stereo44k"]).pcm);
    // Deletes the handle here, not at the end of the scope, so that the count below sees the file
    // closed. ReferenceDecode has closed its own file by then.
    h.reset();
    EXPECT_EQ(OpenDescriptors(), before) << "Delete left the file open";
}

}  // namespace
