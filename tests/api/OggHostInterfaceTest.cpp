/*
 * Drives the frame-counted calls (Read, SeekFrame, TellFrame, GetTotalFrames and the sample
 * formats) over several kinds of input and compares bytes with independent decodes. Opened sets a
 * handle up from a path through the chosen input, ReadAll drains it in random portions, and
 * DecodeBlockLoop and DirectFloats supply the expected bytes. Seek tests decode a file once from
 * the start, then compare what follows each seek with the same stretch of that decode. The channel
 * count can change at a link border, so buffers are sized before a Read and its result is measured
 * after it.
 */
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/DecoderHandle.h"
#include "support/EncodedMedia.h"
#include "support/MediaSuite.h"
#include "support/StreamHandle.h"
#include "support/TempDir.h"

// The Ogg Vorbis family's host interface against the classic DecodeBlock loop and libvorbisfile
// driven directly.

namespace {

using audiodec::test::ReadFileBytes;
using audiodec::test::TempDir;
using audiodec::test::WriteFileBytes;

using Input = audiodec::test::StreamInput;
const auto& kInputs = audiodec::test::kStreamInputs;
using audiodec::test::Name;

// A failed set-up does not fail the test by itself: ask ok() before using the stream. The handle
// still exists then, and FailuresSayWhy reads the error from it.
class Opened : public audiodec::test::StreamHandle<audiodec::test::OggFamily> {
  public:
    Opened(const std::string& path, Input input, int format = AUDIODEC_SAMPLE_DEFAULT)
        : StreamHandle(path, input, format, 777) {}
};

// The default format is 16-bit; F32 and S32 both take 4 bytes.
size_t SampleBytes(int format) {
    return format == AUDIODEC_SAMPLE_DEFAULT ? 2 : 4;
}

// Everything Read delivers in calls of seeded random sizes. Each call's frames are in the format
// the handle reports after it, and fit the buffer sized by the format reported before it: a
// guard behind the buffer shows any byte written past it.
std::vector<uint8_t> ReadAll(OggDecoder* decoder, int format, uint32_t seed = 1,
                             int64_t* frameCount = nullptr) {
    // The seed is fixed, so a failing run can be repeated with the same call sizes.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> size(1, 5000);
    std::vector<uint8_t> out;
    for (int calls = 0; calls < 1000000; ++calls) {
        const int frames = size(random);
        // Sized by the channels before the call, which is all a caller can know. If Read ran on
        // from a mono link into a six-channel one, 100 frames of 16-bit would need 1200 bytes
        // where 200 were given.
        const size_t room = static_cast<size_t>(frames) *
                            static_cast<size_t>(OggDecoderGetChannels(decoder)) *
                            SampleBytes(format);
        std::vector<uint8_t> chunk(room + 64, 0xA5);
        const int got = OggDecoderRead(decoder, chunk.data(), frames);
        // Looks at the guard before the result, so that an overrun is reported even when Read
        // returns an error. Stopping at once keeps a damaged heap from being used further.
        for (size_t i = room; i < chunk.size(); ++i) {
            if (chunk[i] != 0xA5) {
                ADD_FAILURE() << "Read wrote past the buffer";
                return out;
            }
        }
        if (got <= 0) {
            EXPECT_EQ(got, 0) << "Read failed";
            break;
        }
        EXPECT_LE(got, frames);
        // The channel count is asked again, because this Read may have been the first to deliver
        // frames of a new link.
        const size_t bytes = static_cast<size_t>(got) *
                             static_cast<size_t>(OggDecoderGetChannels(decoder)) *
                             SampleBytes(format);
        EXPECT_LE(bytes, room);
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(bytes));
        // Adds to the caller's count without clearing it, so the caller must start it at 0.
        if (frameCount != nullptr) {
            *frameCount += got;
        }
    }
    return out;
}

std::vector<uint8_t> DecodeBlockLoop(const std::string& path) {
    Opened classic(path, Input::Path);
    EXPECT_TRUE(classic.ok());
    std::vector<uint8_t> out;
    // Taken once after set-up and used for all blocks, since the buffer stays where it is while
    // the stream is decoded.
    const uint8_t* buffer = OggDecoderGetBuffer(classic.get());
    for (int calls = 0; calls < 1000000; ++calls) {
        const int bytes = OggDecoderDecodeBlock(classic.get());
        if (bytes == 0) {
            break;
        }
        // A negative result is a stream error without PCM. It is passed over, so the returned
        // bytes are the good blocks joined together.
        if (bytes > 0) {
            out.insert(out.end(), buffer, buffer + bytes);
        }
    }
    return out;
}

// libvorbisfile's own floats, interleaved.
std::vector<uint8_t> DirectFloats(const std::string& path) {
    std::vector<uint8_t> out;
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0) {
        ADD_FAILURE() << "libvorbisfile cannot open " << path;
        return out;
    }
    int section = 0;
    for (;;) {
        float** pcm = nullptr;
        // pcm is set to libvorbisfile's own buffers, one array per channel, which hold good only
        // until the next call. The samples are therefore copied out before the loop comes round.
        const long frames = ov_read_float(&file, &pcm, 1000, &section);
        if (frames == 0) {
            break;
        }
        // A gap in the stream is not its end, so the loop goes on with what follows.
        if (frames < 0) {
            continue;
        }
        // Asked after each call, since the call may have moved to a link with another channel
        // count; section is the link it has just read.
        const int channels = ov_info(&file, section)->channels;
        for (long f = 0; f < frames; ++f) {
            for (int c = 0; c < channels; ++c) {
                // Copies the float's four bytes as they are, so the comparison in the tests is bit
                // for bit and allows no rounding difference.
                const auto* bytes = reinterpret_cast<const uint8_t*>(&pcm[c][f]);
                out.insert(out.end(), bytes, bytes + 4);
            }
        }
    }
    ov_clear(&file);
    return out;
}

class OggHostTest
    : public audiodec::test::MediaSuite<OggHostTest, audiodec::test::Encoder::Oggenc> {
  public:
    static void Make(TempDir& dir, std::map<std::string, std::string>& files) {
        using audiodec::test::MakeOgg;
        // The odd frames at the end (777 here, 99 below) keep the length from being whole seconds,
        // so the last stretch is a partial one.
        files["stereo"] = MakeOgg(dir, "stereo", 44100, 2, 44100 * 3 + 777, 2, 11);
        files["mono"] = MakeOgg(dir, "mono", 22050, 1, 22050 * 2 + 99, 1, 12);
        // Links of 1, 6 and 2 channels at three rates: Read must stop at every change.
        const std::string a = MakeOgg(dir, "link1", 8000, 1, 8000 * 26 / 10, 0, 21);
        const std::string b = MakeOgg(dir, "link2", 11025, 6, 11025 * 26 / 10, 0, 22);
        const std::string c = MakeOgg(dir, "link3", 16000, 2, 16000 * 26 / 10, 0, 23);
        // The three links hold 20800, 28665 and 41600 frames, 91065 in all. As 16-bit PCM a frame
        // takes 2, 12 and 4 bytes in turn, so a byte offset in this file cannot be had by
        // multiplying a frame number.
        std::vector<uint8_t> chained;
        for (const std::string& link : {a, b, c}) {
            const std::vector<uint8_t> bytes = ReadFileBytes(link);
            chained.insert(chained.end(), bytes.begin(), bytes.end());
        }
        files["chained"] = dir.File("chained.ogg");
        WriteFileBytes(files["chained"], chained);
    }
};

TEST_F(OggHostTest, EveryInputReadsTheBytesOfTheDecodeBlockLoop) {
    for (const char* name : {"stereo", "mono", "chained"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> classic = DecodeBlockLoop(files_[name]);
        // Guards against an empty or tiny reference, which an equally empty Read would match.
        ASSERT_GT(classic.size(), 20000u);
        for (const Input input : kInputs) {
            SCOPED_TRACE(Name(input));
            Opened opened(files_[name], input);
            ASSERT_TRUE(opened.ok());
            int64_t frames = 0;
            // The random call sizes do not fall on the classic loop's block borders, so equal
            // bytes also show that nothing is lost or repeated when a block is handed out over
            // several Reads.
            const std::vector<uint8_t> read =
                ReadAll(opened.get(), AUDIODEC_SAMPLE_DEFAULT, 1, &frames);
            EXPECT_EQ(read.size(), classic.size());
            EXPECT_TRUE(read == classic);
            const int64_t total = OggDecoderGetTotalFrames(opened.get());
            if (input == Input::UnseekableIo) {
                // The total comes from the end of the stream, which this input cannot visit in
                // advance; even after reading to the end the answer stays -1.
                EXPECT_EQ(total, -1);
                // Must follow GetTotalFrames directly: the error looked for is the one that
                // belongs to that refused question.
                EXPECT_EQ(OggDecoderGetError(opened.get()), AUDIODEC_E_UNSEEKABLE);
                // The position needs no seeking, as it follows from the frames delivered.
                EXPECT_EQ(OggDecoderTellFrame(opened.get()), frames);
            } else {
                // Granule positions of every link, and no hole in these files.
                EXPECT_EQ(total, frames);
                EXPECT_EQ(OggDecoderTellFrame(opened.get()), total);
            }
        }
    }
}

TEST_F(OggHostTest, SampleFormatsFollowTheRule) {
    for (const char* name : {"stereo", "mono", "chained"}) {
        SCOPED_TRACE(name);
        Opened s16(files_[name], Input::Memory, AUDIODEC_SAMPLE_DEFAULT);
        Opened f32(files_[name], Input::Memory, AUDIODEC_SAMPLE_F32);
        Opened s32(files_[name], Input::Memory, AUDIODEC_SAMPLE_S32);
        ASSERT_TRUE(s16.ok() && f32.ok() && s32.ok());
        // Each format is read with a different seed, so the three runs are cut into different
        // portions and agreement cannot depend on the call sizes.
        const std::vector<uint8_t> narrow = ReadAll(s16.get(), AUDIODEC_SAMPLE_DEFAULT, 5);
        const std::vector<uint8_t> floats = ReadAll(f32.get(), AUDIODEC_SAMPLE_F32, 6);
        const std::vector<uint8_t> wide = ReadAll(s32.get(), AUDIODEC_SAMPLE_S32, 7);
        EXPECT_TRUE(floats == DirectFloats(files_[name]));
        // The same samples at 4 bytes instead of 2. This must hold before the loop, which reads
        // from wide at twice the offset in narrow.
        ASSERT_EQ(wide.size(), narrow.size() * 2);
        size_t wrong = 0;
        for (size_t i = 0; i < narrow.size() / 2; ++i) {
            int16_t v;
            int32_t w;
            // memcpy reads the samples out of byte vectors without breaking the alignment or
            // aliasing rules.
            std::memcpy(&v, narrow.data() + 2 * i, 2);
            std::memcpy(&w, wide.data() + 4 * i, 4);
            // S32 is the 16-bit sample moved to the top half: 3 becomes 196608, and -32768 becomes
            // -2147483648, which still just fits in int32_t. Mismatches are counted, so that a
            // wrong file gives one failure and not one per sample.
            wrong += w != int32_t{v} * 65536;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(OggHostTest, SeeksLandOnTheFramesOfADecodeFromTheStart) {
    for (const char* name : {"stereo", "mono"}) {
        SCOPED_TRACE(name);
        for (const int format : {AUDIODEC_SAMPLE_DEFAULT, AUDIODEC_SAMPLE_F32}) {
            Opened whole(files_[name], Input::Path, format);
            ASSERT_TRUE(whole.ok());
            const size_t frameBytes =
                static_cast<size_t>(OggDecoderGetChannels(whole.get())) * SampleBytes(format);
            const std::vector<uint8_t> reference = ReadAll(whole.get(), format);
            // Counted from the decoded bytes and not asked of the handle, so the seek targets do
            // not rest on GetTotalFrames.
            const auto total = static_cast<int64_t>(reference.size() / frameBytes);
            for (const Input input : {Input::Path, Input::Memory, Input::SeekableIo}) {
                SCOPED_TRACE(Name(input));
                Opened opened(files_[name], input, format);
                ASSERT_TRUE(opened.ok());
                const uint32_t seed = 99;
                // Seeded anew for each input, so every input gets the same targets and their
                // failures can be compared.
                std::mt19937 random(seed);
                std::uniform_int_distribution<int64_t> anywhere(0, total);
                // Mixes jumps forwards and backwards, with both ends of the range. Seeking to
                // total is allowed and leaves nothing to read.
                for (const int64_t target :
                     {anywhere(random), int64_t{0}, anywhere(random), total, anywhere(random)}) {
                    SCOPED_TRACE(target);
                    ASSERT_EQ(OggDecoderSeekFrame(opened.get(), target), 0);
                    EXPECT_EQ(OggDecoderTellFrame(opened.get()), target);
                    // Near the end fewer frames are left: a target 100 frames before the end gives
                    // 100 and not 2500.
                    const int64_t want = std::min<int64_t>(2500, total - target);
                    // The extra byte keeps the vector from being empty when want is 0, so that
                    // memcmp gets a real pointer for its zero bytes.
                    std::vector<uint8_t> got(static_cast<size_t>(want) * frameBytes + 1);
                    int64_t have = 0;
                    // Read may return fewer frames than asked, so the rest is fetched behind what
                    // is there. The assertion inside stops the test if the stream ends early,
                    // where the loop would otherwise spin.
                    while (have < want) {
                        const int n = OggDecoderRead(
                            opened.get(), got.data() + static_cast<size_t>(have) * frameBytes,
                            static_cast<int>(want - have));
                        ASSERT_GT(n, 0);
                        have += n;
                    }
                    EXPECT_EQ(
                        std::memcmp(got.data(),
                                    reference.data() + static_cast<size_t>(target) * frameBytes,
                                    static_cast<size_t>(want) * frameBytes),
                        0);
                }
            }
        }
    }
}

// A host whose seek works but whose tell always fails: libvorbisfile cannot find where the stream
// ends, so the input is read front to back and no total is claimed for it (a wrong one was).
struct NoTell {
    std::vector<uint8_t> bytes;
    int64_t position = 0;

    static int64_t Read(void* user, void* buffer, int64_t count) {
        auto* self = static_cast<NoTell*>(user);
        // Clamped from below because Seek takes any offset: with 1000 bytes and position 1200, min
        // gives -200 and max turns it into 0, the end of the data.
        const int64_t n = std::max<int64_t>(
            0, std::min(count, static_cast<int64_t>(self->bytes.size()) - self->position));
        std::memcpy(buffer, self->bytes.data() + self->position, static_cast<size_t>(n));
        self->position += n;
        return n;
    }
    static int Seek(void* user, int64_t offset, int origin) {
        auto* self = static_cast<NoTell*>(user);
        // Origins 0, 1 and anything else stand for start, current position and end, as with fseek.
        // The call reports success each time, so the failing Tell is the one thing this host
        // lacks.
        const int64_t base = origin == 0   ? 0
                             : origin == 1 ? self->position
                                           : static_cast<int64_t>(self->bytes.size());
        self->position = base + offset;
        return 0;
    }
    static int64_t Tell(void*) { return -1; }
};

TEST_F(OggHostTest, AHostThatCannotTellIsReadWholeWithoutAWrongTotal) {
    for (const char* name : {"stereo", "chained"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> classic = DecodeBlockLoop(files_[name]);
        // Declared before the handle and so destroyed after it: the handle keeps using the host
        // while it lives. The same holds for io.
        NoTell host{ReadFileBytes(files_[name]), 0};
        const AudiodecIo io{&NoTell::Read, &NoTell::Seek, &NoTell::Tell};
        audiodec::test::OggHandle h;
        ASSERT_TRUE(OggDecoderSetupIo(h.get(), &io, &host));
        EXPECT_EQ(OggDecoderGetTotalFrames(h.get()), -1);
        EXPECT_EQ(OggDecoderGetError(h.get()), AUDIODEC_E_UNSEEKABLE);
        // Refused even for frame 0, where the stream still stands, so the answer does not depend
        // on the target.
        EXPECT_EQ(OggDecoderSeekFrame(h.get(), 0), AUDIODEC_E_UNSEEKABLE);
        int64_t frames = 0;
        // Read after the refused total and seek: equal bytes show that neither the questions nor
        // the set-up used up any of the stream.
        EXPECT_TRUE(ReadAll(h.get(), AUDIODEC_SAMPLE_DEFAULT, 3, &frames) == classic);
        EXPECT_EQ(OggDecoderTellFrame(h.get()), frames);
    }
}

// In a chained file libvorbisfile's own seek lands a few frames late in some links; SeekFrame
// lands on the frame in every link.
TEST_F(OggHostTest, SeeksLandExactlyInEveryLinkOfAChainedFile) {
    // Where each frame of the classic loop begins, by the channels of the block it came in.
    const std::string& path = files_["chained"];
    Opened classic(path, Input::Path);
    ASSERT_TRUE(classic.ok());
    std::vector<uint8_t> pcm;
    // Entry f is the byte in pcm where frame f begins. Frame 20800, the first of the six-channel
    // link, begins at byte 41600 and frame 20801 at byte 41612.
    std::vector<size_t> offsets;
    for (int bytes; (bytes = OggDecoderDecodeBlock(classic.get())) > 0;) {
        // Asked after DecodeBlock, because only then do the channels belong to the block in the
        // buffer.
        const auto frameBytes = static_cast<size_t>(2 * OggDecoderGetChannels(classic.get()));
        for (size_t at = 0; at < static_cast<size_t>(bytes); at += frameBytes) {
            offsets.push_back(pcm.size() + at);
        }
        pcm.insert(pcm.end(), OggDecoderGetBuffer(classic.get()),
                   OggDecoderGetBuffer(classic.get()) + bytes);
    }
    const auto total = static_cast<int64_t>(offsets.size());
    std::mt19937 random(5);
    // Ends at total - 1, since each target must have at least one frame to read.
    std::uniform_int_distribution<int64_t> anywhere(0, total - 1);
    for (const Input input : {Input::Path, Input::Memory, Input::SeekableIo}) {
        Opened opened(path, input);
        ASSERT_TRUE(opened.ok());
        ASSERT_EQ(OggDecoderGetTotalFrames(opened.get()), total);
        for (int i = 0; i < 40; ++i) {
            const int64_t target = anywhere(random);
            SCOPED_TRACE(testing::Message() << Name(input) << ", frame " << target);
            ASSERT_EQ(OggDecoderSeekFrame(opened.get(), target), 0);
            EXPECT_EQ(OggDecoderTellFrame(opened.get()), target);
            // Room for 64 frames of the widest link, six channels of 2 bytes each.
            std::vector<uint8_t> got(64 * 12);
            // One call is enough: Read stops at a link border, so n may be less than 64, and all n
            // frames have the channel count asked for below.
            const int n = OggDecoderRead(opened.get(), got.data(), 64);
            ASSERT_GT(n, 0);
            const size_t bytes = static_cast<size_t>(n) * 2 *
                                 static_cast<size_t>(OggDecoderGetChannels(opened.get()));
            const size_t from = offsets[static_cast<size_t>(target)];
            ASSERT_LE(from + bytes, pcm.size());
            EXPECT_EQ(std::memcmp(got.data(), pcm.data() + from, bytes), 0);
        }
    }
}

TEST_F(OggHostTest, FailuresSayWhy) {
    const std::string text = dir_->File("words.txt");
    const std::string words(5000, 'w');
    WriteFileBytes(text, std::vector<uint8_t>(words.begin(), words.end()));
    struct Case {
        const char* what;
        std::string path;
        int error;
    };
    // A missing path is told apart from one that is there but holds no Ogg Vorbis; a folder counts
    // as the second kind.
    for (const Case& c :
         {Case{"missing", dir_->File("absent.ogg"), AUDIODEC_E_NOT_FOUND},
          Case{"folder", dir_->Path(), AUDIODEC_E_FORMAT}, Case{"text", text, AUDIODEC_E_FORMAT}}) {
        SCOPED_TRACE(c.what);
        Opened opened(c.path, Input::Path);
        EXPECT_FALSE(opened.ok());
        EXPECT_EQ(OggDecoderGetError(opened.get()), c.error);
        // The null buffer and zero count go unnoticed here: a handle without a stream answers
        // AUDIODEC_E_FAILED whatever the arguments.
        EXPECT_EQ(OggDecoderRead(opened.get(), nullptr, 0), AUDIODEC_E_FAILED);
        EXPECT_EQ(OggDecoderTellFrame(opened.get()), -1);
    }
    for (const Input input : {Input::Memory, Input::UnseekableIo}) {
        Opened opened(text, input);
        EXPECT_FALSE(opened.ok());
        EXPECT_EQ(OggDecoderGetError(opened.get()), AUDIODEC_E_FORMAT);
    }
    Opened pipe(files_["stereo"], Input::UnseekableIo);
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(OggDecoderSeekFrame(pipe.get(), 5), AUDIODEC_E_UNSEEKABLE);
    // The format must be chosen before set-up. On an open stream both a new format and a second
    // set-up are refused.
    EXPECT_EQ(OggDecoderSetSampleFormat(pipe.get(), AUDIODEC_SAMPLE_F32), AUDIODEC_E_FAILED);
    EXPECT_FALSE(OggDecoderSetupMemory(pipe.get(), words.data(), words.size()));

    Opened file(files_["stereo"], Input::Path);
    ASSERT_TRUE(file.ok());
    const int64_t total = OggDecoderGetTotalFrames(file.get());
    // The first frame number out of range: total itself is a valid target, as the seek test shows.
    EXPECT_EQ(OggDecoderSeekFrame(file.get(), total + 1), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(OggDecoderSeekFrame(file.get(), -1), AUDIODEC_E_ARGUMENT);
    uint8_t frame[4];
    EXPECT_EQ(OggDecoderRead(file.get(), frame, -3), AUDIODEC_E_ARGUMENT);

    // Held as a plain pointer, so the checks from here to Delete are EXPECTs: an ASSERT would
    // return early and leak the handle.
    OggDecoder* fresh = OggDecoderNew();
    EXPECT_EQ(OggDecoderSetSampleFormat(fresh, 9), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(OggDecoderGetTotalFrames(fresh), -1);
    // Without a stream the answer is AUDIODEC_E_FAILED, not AUDIODEC_E_UNSEEKABLE, which is kept
    // for a stream that is open but cannot seek.
    EXPECT_EQ(OggDecoderSeekFrame(fresh, 0), AUDIODEC_E_FAILED);
    EXPECT_FALSE(OggDecoderSetupIo(fresh, nullptr, nullptr));
    EXPECT_EQ(OggDecoderGetError(fresh), AUDIODEC_E_ARGUMENT);
    OggDecoderDelete(fresh);
}

}  // namespace
