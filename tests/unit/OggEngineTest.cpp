/*
 * Encodes a handful of signals as Ogg Vorbis and holds the engine's output, byte for byte, against
 * reference decodes of the same files. The fixture's Make fills a map from short names to paths,
 * and the tests look their files up by those names. Each test opens an engine over one kind of
 * input (path, memory, seekable or unseekable callbacks), reads or seeks, then checks the PCM
 * together with the position and the facts the engine reports. Later tests alter the encoded bytes
 * to get streams that begin late, have damaged headers or are no Ogg Vorbis at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "OggEngineInput.h"
#include "api/HostIo.h"
#include "io/ByteSource.h"
#include "support/EncodedMedia.h"
#include "support/MediaSuite.h"
#include "support/SignalWav.h"
#include "support/TempDir.h"

// The Ogg engine against libvorbisfile driven directly, over every kind of input.

namespace audiodec::test {
namespace {

class OggEngineTest : public MediaSuite<OggEngineTest, Encoder::Oggenc> {
  public:
    // The entries differ in rate, channel count and length, so a mix-up of frames, samples and
    // bytes shows in at least one of them. The stereo file, for instance, is asked for 44100 * 3 +
    // 777 = 133077 frames, which is no whole number of seconds.
    static void Make(TempDir& dir, std::map<std::string, std::string>& files) {
        files["stereo"] = MakeOgg(dir, "stereo", 44100, 2, 44100 * 3 + 777, 2, 41);
        files["mono"] = MakeOgg(dir, "mono", 22050, 1, 22050 * 2 + 99, 1, 42);
        files["surround"] = MakeOgg(dir, "surround", 48000, 6, 48000 * 3 / 2, 0, 43);
        files["nine"] = MakeOgg(dir, "nine", 8000, 9, 8000 * 2, 0, 44);
        // Links of 1, 6 and 2 channels at three rates.
        std::vector<uint8_t> chained;
        // Each link lasts 2.6 seconds: 8000 * 26 / 10 = 20800 frames, then 28665, then 41600. The
        // multiplication comes first, so the integer division loses nothing.
        // ClassicOptionsKeepVorbisOrderAndTheFormatDeliveredLast computes the first length again
        // and must change along with this one.
        const struct { int rate, channels; } links[] = {{8000, 1}, {11025, 6}, {16000, 2}};
        for (const auto& link : links) {
            const std::string name = "link" + std::to_string(link.channels);
            const std::vector<uint8_t> bytes = ReadFileBytes(MakeOgg(
                dir, name, link.rate, link.channels, link.rate * 26 / 10, 0, 50 + link.channels));
            // Ogg allows whole streams to follow one another in a file, so joining the bytes of
            // the links is enough to chain them.
            chained.insert(chained.end(), bytes.begin(), bytes.end());
        }
        files["chained"] = dir.File("chained.ogg");
        WriteFileBytes(files["chained"], chained);
    }
};

// These names must match the keys that Make fills.
const char* const kFiles[] = {"stereo", "mono", "surround", "nine", "chained"};

// The reference is decoded once per file and then converted for each sample format, so every input
// kind is compared with the same bytes.
TEST_F(OggEngineTest, EveryInputDeliversWhatLibvorbisfileDecodes) {
    const SampleFormat formats[] = {SampleFormat::Default, SampleFormat::Float32,
                                    SampleFormat::Int32};
    for (const char* name : kFiles) {
        const DirectDecode narrow = DecodeDirectly(files_[name]);
        const DirectDecode floats = DecodeDirectly(files_[name], true);
        const auto total = static_cast<int64_t>(narrow.frameChannels.size());
        // Guards against a reference decode that came out empty or short, with which an engine
        // delivering nothing could agree. The shortest file here, "nine", was made with 16000
        // frames.
        ASSERT_GT(total, 10000);
        for (const SampleFormat format : formats) {
            // Only Float32 is compared with the float decode. Int32 is built from the same narrow
            // decode as Default, so it is expected to carry those samples in a wider form and no
            // extra precision.
            const std::vector<uint8_t> expected = AsDelivered(
                format == SampleFormat::Float32 ? floats : narrow, true, static_cast<int>(format));
            for (const StreamInput input : kStreamInputs) {
                SCOPED_TRACE(testing::Message() << name << ", format " << static_cast<int>(format)
                                                << ", " << Name(input));
                OpenedOgg engine(files_[name], input, HandleOptions(), format);
                ASSERT_NE(engine.get(), nullptr) << engine.failure().message;
                const EngineOutput out = ReadEverything(*engine.get(), 7);
                EXPECT_EQ(out.frames, total);
                EXPECT_TRUE(out.pcm == expected);
                // The message after << is evaluated only when the check fails, which is when notes
                // has a first element; front() on an empty list would be undefined.
                EXPECT_TRUE(out.notes.empty()) << out.notes.front().message;
                EXPECT_EQ(engine->DamagedFrames(), 0);
                EXPECT_EQ(engine->Tell(), total);
                // Without seeking the length can't be known ahead of the decode, so the total is
                // -1 even here, after everything has been read.
                const bool seekable = input != StreamInput::UnseekableIo;
                EXPECT_EQ(engine->Facts().seekable, seekable);
                EXPECT_EQ(engine->Facts().totalFrames, seekable ? total : -1);
            }
        }
    }
}

// Every seek is followed by a read to the end, and the result must equal the tail of one
// uninterrupted decode. The next seek therefore starts from the end of the stream, whatever its
// target.
TEST_F(OggEngineTest, SeeksLandOnTheFramesOfADecodeFromTheStart) {
    for (const char* name : {"stereo", "mono", "surround", "chained"}) {
        for (const SampleFormat format : {SampleFormat::Default, SampleFormat::Float32}) {
            const Timeline whole = DeliveredTimeline(files_[name], static_cast<int>(format));
            // The offsets hold one entry per frame and one more for the end, hence the - 1. The
            // extra entry makes offsets[total] valid for the seek to the very end.
            const auto total = static_cast<int64_t>(whole.offsets.size() - 1);
            for (const StreamInput input :
                 {StreamInput::Path, StreamInput::Memory, StreamInput::SeekableIo}) {
                SCOPED_TRACE(testing::Message() << name << ", format " << static_cast<int>(format)
                                                << ", " << Name(input));
                OpenedOgg engine(files_[name], input, HandleOptions(), format);
                ASSERT_NE(engine.get(), nullptr);
                std::mt19937 random(99);
                std::uniform_int_distribution<int64_t> anywhere(0, total);
                // The list is evaluated from left to right, so the fixed seed gives the same order
                // of targets for each input. The distribution includes total, a legal target from
                // which zero frames are read.
                for (const int64_t target : {anywhere(random), int64_t{0}, anywhere(random), total,
                                             anywhere(random), anywhere(random)}) {
                    SCOPED_TRACE(target);
                    ASSERT_EQ(engine->Seek(target), ERR_SUCCESS) << engine->LastReport().message;
                    EXPECT_EQ(engine->Tell(), target);
                    const EngineOutput out = ReadEverything(*engine.get(), 3, 3000);
                    EXPECT_EQ(out.frames, total - target);
                    // A table is needed because the frame size changes between links. In 16-bit
                    // output of the chained file, frame 20800 starts at byte 41600, but frame
                    // 20801 starts 12 bytes later, as the second link has six channels.
                    const size_t from = whole.offsets[static_cast<size_t>(target)];
                    // The sizes are compared first, since std::equal is given no end for the
                    // second range and would run past it if the engine delivered too much.
                    EXPECT_TRUE(out.pcm.size() == whole.pcm.size() - from &&
                                std::equal(out.pcm.begin(), out.pcm.end(),
                                           whole.pcm.begin() + static_cast<long>(from)));
                }
                // The end itself is a legal target, one frame beyond it is not.
                EXPECT_EQ(engine->Seek(total + 1), ERR_BAD_ARGUMENT);
                EXPECT_EQ(engine->Seek(-1), ERR_BAD_ARGUMENT);
                EXPECT_EQ(engine->LastReport().code, ERR_BAD_ARGUMENT);
            }
        }
    }
    // Input that can't seek refuses even frame 0, where the engine already stands, and gives a
    // code of its own instead of ERR_BAD_ARGUMENT.
    OpenedOgg pipe(files_["stereo"], StreamInput::UnseekableIo);
    ASSERT_NE(pipe.get(), nullptr);
    EXPECT_EQ(pipe->Seek(0), ERR_UNSEEKABLE);
    EXPECT_EQ(pipe->LastReport().code, ERR_UNSEEKABLE);
}

// A stream cut from a longer one: its first granule position is far from 0 (its first audio
// pages are gone, the pages after them renumbered and their checksums set again).
std::vector<uint8_t> CutFromALongerStream(const std::vector<uint8_t>& file, size_t dropped) {
    const std::vector<OggPage> pages = PagesOf(file);
    std::vector<uint8_t> out;
    uint32_t sequence = 0;
    bool dropping = true;
    for (const OggPage& page : pages) {
        // Header pages have granule position 0 and are kept, as the stream can't be decoded
        // without them. Only the first pages with a positive position are skipped, as many as
        // dropped asks for.
        if (page.granule > 0 && dropping && dropped > 0) {
            --dropped;
            continue;
        }
        dropping = dropping && page.granule <= 0;
        std::vector<uint8_t> bytes(file.begin() + static_cast<long>(page.offset),
                                   file.begin() + static_cast<long>(page.offset + page.size));
        // Bytes 18 to 21 of an Ogg page header hold the page's sequence number, little-endian; the
        // copy takes the host's byte order, so it relies on a little-endian host. Without new
        // numbers the gap would look like lost pages.
        std::memcpy(&bytes[18], &sequence, 4);
        ++sequence;
        // The checksum covers the header too, so it has to be set after the sequence number.
        SetPageChecksum(bytes.data(), bytes.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// libvorbisfile counts such a stream partly from its first granule position and partly from 0;
// the engine's totals, positions and seeks hold to the frames a decode from the start gives.
TEST_F(OggEngineTest, AStreamThatBeginsLateSeeksExactlyToItsEnd) {
    const std::string path = dir_->File("late.ogg");
    WriteFileBytes(path, CutFromALongerStream(ReadFileBytes(files_["stereo"]), 3));
    // Pages 0 and 1 carry the headers, so page 2 is the first with audio. The check proves that
    // the cut really moved the start; otherwise the test would pass on an ordinary stream.
    ASSERT_GT(PagesOf(ReadFileBytes(path)).at(2).granule, 8192) << "the stream begins at 0";
    const Timeline whole = DeliveredTimeline(path, static_cast<int>(SampleFormat::Default));
    const auto total = static_cast<int64_t>(whole.offsets.size() - 1);
    for (const StreamInput input : {StreamInput::Path, StreamInput::SeekableIo}) {
        SCOPED_TRACE(Name(input));
        OpenedOgg engine(path, input);
        ASSERT_NE(engine.get(), nullptr);
        EXPECT_EQ(engine->Facts().totalFrames, total);
        const EngineOutput all = ReadEverything(*engine.get(), 1);
        EXPECT_TRUE(all.pcm == whole.pcm);
        EXPECT_EQ(engine->Tell(), total);
        std::mt19937 random(8);
        std::uniform_int_distribution<int64_t> anywhere(0, total);
        // The fixed targets crowd the end, where a total counted from the wrong origin would
        // refuse a valid frame or stop early. Frame 7 comes last and forces a jump back across the
        // whole stream.
        for (const int64_t target :
             {anywhere(random), anywhere(random), total - 50, total - 1, total, int64_t{7}}) {
            SCOPED_TRACE(target);
            ASSERT_EQ(engine->Seek(target), ERR_SUCCESS) << engine->LastReport().message;
            EXPECT_EQ(engine->Tell(), target);
            const EngineOutput out = ReadEverything(*engine.get(), 2);
            const size_t from = whole.offsets[static_cast<size_t>(target)];
            EXPECT_TRUE(out.pcm.size() == whole.pcm.size() - from &&
                        std::equal(out.pcm.begin(), out.pcm.end(),
                                   whole.pcm.begin() + static_cast<long>(from)));
            EXPECT_EQ(engine->Tell(), total);
        }
    }
}

// The first byte of the first page that completes audio: what comes before is the headers.
size_t AudioStart(const std::vector<uint8_t>& file) {
    for (const OggPage& page : PagesOf(file)) {
        if (page.granule > 0) {
            return page.offset;
        }
    }
    // With no audio page the whole file counts as headers, which leaves zero bytes of audio.
    return file.size();
}

TEST_F(OggEngineTest, FactsDescribeTheDeliveredStream) {
    const struct {
        const char* name;
        int rate;
        int channels;
    } cases[] = {
        {"stereo", 44100, 2}, {"mono", 22050, 1}, {"surround", 48000, 6}, {"nine", 8000, 9}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> file = ReadFileBytes(files_[c.name]);
        // The expected bitrate is the audio pages' size over the decoded duration, headers left
        // out. With 133077 frames at 44100 Hz, 3.018 seconds, 48000 bytes of audio would give
        // 384000 / 3.018 / 1000, about 127 kbps.
        const double seconds =
            static_cast<double>(DecodeDirectly(files_[c.name]).frameChannels.size()) / c.rate;
        const double kbps =
            static_cast<double>(file.size() - AudioStart(file)) * 8 / seconds / 1000;
        for (const SampleFormat format : {SampleFormat::Default, SampleFormat::Float32}) {
            SCOPED_TRACE(testing::Message() << c.name << ", format " << static_cast<int>(format));
            OpenedOgg engine(files_[c.name], StreamInput::Memory, HandleOptions(), format);
            ASSERT_NE(engine.get(), nullptr);
            const StreamFacts facts = engine->Facts();
            EXPECT_EQ(facts.sampleRate, c.rate);
            EXPECT_EQ(facts.channels, c.channels);
            EXPECT_EQ(facts.bitsPerSample, format == SampleFormat::Default ? 16 : 32);
            // Vorbis stores no sample width of its source, so the engine reports 0.
            EXPECT_EQ(facts.sourceBitsPerSample, 0);
            EXPECT_EQ(facts.sampleFormat, format);
            EXPECT_EQ(facts.channelMask, VorbisChannelMask(c.channels));
            EXPECT_NEAR(facts.bitrateKbps, kbps, 1.0);
            EXPECT_EQ(facts.encoderDelay, 0);
            EXPECT_EQ(facts.apeFileVersion, 0);
        }
    }
}

// Without the handle's options the engine is the classic face's: Vorbis order, a channel mask
// only for mono and stereo, and the format of the frames delivered last.
TEST_F(OggEngineTest, ClassicOptionsKeepVorbisOrderAndTheFormatDeliveredLast) {
    for (const char* name : {"surround", "nine", "stereo"}) {
        SCOPED_TRACE(name);
        OpenedOgg engine(files_[name], StreamInput::Path, ClassicOptions());
        ASSERT_NE(engine.get(), nullptr);
        const int channels = engine->Facts().channels;
        EXPECT_EQ(engine->Facts().channelMask, channels <= 2 ? VorbisChannelMask(channels) : 0u);
        const EngineOutput out = ReadEverything(*engine.get(), 11);
        // The reference bytes are taken as libvorbisfile gives them, without AsDelivered, because
        // these options leave the channels in Vorbis order.
        EXPECT_TRUE(out.pcm == DecodeDirectly(files_[name]).pcm);
    }
    // A call that ends where the next link begins leaves the facts of the link it delivered.
    OpenedOgg classic(files_["chained"], StreamInput::Memory, ClassicOptions());
    OpenedOgg handle(files_["chained"], StreamInput::Memory, HandleOptions());
    ASSERT_TRUE(classic.get() != nullptr && handle.get() != nullptr);
    // The first link is 20800 mono frames of two bytes, so the buffer takes 41600 bytes and the
    // read stops exactly where the six-channel link begins.
    const int64_t firstLink = 8000 * 26 / 10;
    std::vector<uint8_t> room(static_cast<size_t>(firstLink) * 2);
    ASSERT_EQ(classic->Read(room.data(), firstLink), firstLink);
    ASSERT_EQ(handle->Read(room.data(), firstLink), firstLink);
    EXPECT_EQ(classic->Facts().channels, 1);
    // The handle's facts already describe the next link here, though none of its frames has been
    // read.
    EXPECT_EQ(handle->Facts().channels, 6);
    EXPECT_EQ(handle->Facts().channelMask, VorbisChannelMask(6));
}

TEST_F(OggEngineTest, OpenRefusesWhatIsNoOggVorbisAndSaysWhy) {
    // Starts like a first Ogg page, but the filler makes it claim 0xA5 = 165 segments of 165
    // bytes. With its header that page would take 27417 bytes, and only 4096 exist, so it never
    // completes.
    std::vector<uint8_t> fake{'O', 'g', 'g', 'S', 0, 2};
    fake.resize(4096, 0xA5);
    // The second page (comment and setup headers) fails its checksum.
    std::vector<uint8_t> damagedHeader = ReadFileBytes(files_["stereo"]);
    // An Ogg page header takes at most 27 + 255 = 282 bytes, so byte 300 lies in the page's body:
    // the page is still found, but its checksum no longer matches.
    damagedHeader[PagesOf(damagedHeader).at(1).offset + 300] ^= 0xFF;
    // The two faces differ in the last case only: the handle tells damage apart from a foreign
    // file, while the classic face has one code for both.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        ErrorCode handle;
        ErrorCode classic;
    } cases[] = {
        {"a WAV file", SynthesizedWav(8000, 1, 8000, 7), ERR_BAD_INPUT_FILE, ERR_BAD_INPUT_FILE},
        {"nothing", {}, ERR_BAD_INPUT_FILE, ERR_BAD_INPUT_FILE},
        {"a page of no stream", fake, ERR_BAD_INPUT_FILE, ERR_BAD_INPUT_FILE},
        {"damaged headers", damagedHeader, ERR_DAMAGED, ERR_BAD_INPUT_FILE},
    };
    for (const auto& c : cases) {
        for (const StreamInput input : kStreamInputs) {
            // The cases exist as bytes in memory, with no file to open by path.
            if (input == StreamInput::Path) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << c.what << ", " << Name(input));
            OpenedOgg handle(c.bytes, input, HandleOptions());
            EXPECT_EQ(handle.get(), nullptr);
            EXPECT_EQ(handle.failure().code, c.handle);
            EXPECT_FALSE(handle.failure().message.empty());
            OpenedOgg classic(c.bytes, input, ClassicOptions());
            EXPECT_EQ(classic.failure().code, c.classic);
        }
    }
    Report failure;
    EXPECT_EQ(OpenOggEngine(nullptr, EngineOptions{}, &failure), nullptr);
    EXPECT_EQ(failure.code, ERR_BAD_ARGUMENT);
    // An input that fails to read says so, not that it is no Ogg Vorbis.
    HostStream failing(ReadFileBytes(files_["stereo"]), true);
    // Reads fail from the first byte on, though the bytes behind them are a valid stream, so the
    // code can come only from the read error.
    failing.FailFrom(0);
    EXPECT_EQ(
        OpenOggEngine(OpenHostSource(*failing.Io(), failing.User()), EngineOptions{}, &failure),
        nullptr);
    EXPECT_EQ(failure.code, ERR_READ_FAILED);
}

}  // namespace
}  // namespace audiodec::test
