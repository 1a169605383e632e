/*
 * Encodes a set of MP3 files with LAME, opens them from memory, through a seekable host stream or
 * through a pipe, and compares what the engine reports and decodes with answers obtained without
 * it. The usual path is Open, which wires the bytes to a source and the source to an engine, then
 * ReadAll, which drains that engine. DecodeDirect and the tag tool work on the same file by its
 * path and give the reference. Missing frames are counted only when a read meets the end, so the
 * damage checks drain the engine first.
 */
#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "api/HostIo.h"
#include "audiodec.h"
#include "io/ByteSource.h"
#include "mp3/Mp3Engine.h"
#include "support/HostStream.h"
#include "support/Id3Tool.h"
#include "support/MediaSuite.h"

// The MP3 engine against independent answers: libmpg123 driven directly for the PCM, mutagen for
// the tags and pictures, the decode from the start for every seek.

namespace audiodec {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

// The tests find these files by key in files_ and expect the settings given here, such as 128 kbps
// for plain, so a change to one side needs the same change on the other.
class Mp3EngineTest : public test::MediaSuite<Mp3EngineTest, test::Encoder::Lame> {
  public:
    static void Make(test::TempDir& dir, std::map<std::string, std::string>& files) {
        files["plain"] = test::MakeMp3(dir, "plain", 44100, 2, 60000, "-b 128");
        files["mono22k"] =
            test::MakeMp3(dir, "mono22k", 22050, 1, 50000, "-m m -b 64 --resample 22.05");
        files["tagged"] = test::MakeMp3(dir, "tagged", 24000, 1, 30000, "-m m -b 32 --resample 24");
        test::Id3ToolWrite(files["tagged"]);
        files["id3v1"] = test::MakeMp3(dir, "id3v1", 8000, 1, 12000,
                                       "-m m -b 16 --resample 8 --id3v1-only --tt 'V1 Title' "
                                       "--ta 'V1 Artist' --tl 'V1 Album' --ty 1999 --tc 'V1 note' "
                                       "--tn 7 --tg Rock");
        // Cut in half: its Info tag states twice the frames it holds.
        std::vector<uint8_t> half = ReadFileBytes(files["plain"]);
        half.resize(half.size() / 2);
        files["cut"] = dir.File("cut.mp3");
        WriteFileBytes(files["cut"], half);
        // The same Info tag without the encoder's extension (no delay, no padding), whole and cut.
        std::vector<uint8_t> bare = ReadFileBytes(files["plain"]);
        const auto info = std::search(bare.begin(), bare.end(), kInfo, kInfo + 4);
        // From the start of the four letters, the tag holds 4 bytes each of name, flags, frame
        // count and byte count, a 100-byte seek table and 4 bytes of quality: 16 + 100 + 4 = 120,
        // where the encoder's extension begins. This holds only when the tag carries all its
        // optional fields.
        const size_t extension = static_cast<size_t>(info - bare.begin()) + 120;
        // Keeps the fill below from wiping audio or other tag fields should the layout differ. A
        // fatal assertion returns from the function, which therefore has to be void.
        ASSERT_TRUE(extension + 36 < bare.size() &&
                    std::memcmp(bare.data() + extension, "LAME", 4) == 0);
        // Zeroing instead of erasing keeps the file's length, so every later byte stays in place,
        // and the frame count ahead of the extension survives.
        std::fill_n(bare.begin() + static_cast<long>(extension), 36, uint8_t{0});
        files["bare"] = dir.File("bare.mp3");
        WriteFileBytes(files["bare"], bare);
        bare.resize(bare.size() / 2);
        files["bareCut"] = dir.File("bareCut.mp3");
        WriteFileBytes(files["bareCut"], bare);
    }
    static constexpr uint8_t kInfo[] = {'I', 'n', 'f', 'o'};
};

enum class Kind { Memory, Seekable, Pipe };

// An engine over the file's bytes; the host stream (if any) lives beside it.
struct Opened {
    std::vector<uint8_t> bytes;
    std::unique_ptr<test::HostStream> host;
    // Declared after bytes and host, so it is destroyed before the data and the stream it was
    // opened over.
    std::unique_ptr<Engine> engine;
    Report failure;
};

// The result lives on the heap so that the bytes and the stream keep their addresses when it is
// returned to the caller. It is not null itself; a refused file shows as a null engine with the
// reason in failure, so engine is what to check before use.
std::unique_ptr<Opened> Open(const std::string& path, Kind kind, EngineOptions options = {}) {
    auto opened = std::make_unique<Opened>();
    opened->bytes = ReadFileBytes(path);
    std::unique_ptr<ByteSource> source;
    if (kind == Kind::Memory) {
        source = OpenMemorySource(opened->bytes.data(), opened->bytes.size());
    } else {
        opened->host =
            std::make_unique<test::HostStream>(opened->bytes, kind == Kind::Seekable, 777);
        source = OpenHostSource(*opened->host->Io(), opened->host->User());
    }
    opened->engine = OpenMp3Engine(std::move(source), options, &opened->failure);
    return opened;
}

// Decodes until Read returns no frames and gives back the interleaved bytes. A negative result is
// recorded as a test failure but is not fatal, so the caller still gets what was decoded before
// it.
std::vector<uint8_t> ReadAll(Engine& engine) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk;
    for (;;) {
        // Facts are asked for again before each read, so the buffer is sized for the format
        // current at that point: 16-bit stereo gives 2 * 16 / 8 = 4 bytes a frame and 6000 bytes
        // for 1500 frames.
        const StreamFacts facts = engine.Facts();
        const size_t frameBytes = static_cast<size_t>(facts.channels * facts.bitsPerSample / 8);
        chunk.resize(1500 * frameBytes);
        const int64_t got = engine.Read(chunk.data(), 1500);
        if (got <= 0) {
            EXPECT_EQ(got, 0);
            return out;
        }
        out.insert(out.end(), chunk.begin(),
                   chunk.begin() + got * static_cast<int64_t>(frameBytes));
    }
}

// libmpg123 on the file itself, gapless, at the stream's own rate and channels.
std::vector<uint8_t> DecodeDirect(const std::string& path, int encoding) {
    std::vector<uint8_t> out;
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    // Forcing the byte order without the big-endian flag gives little-endian samples on every
    // platform.
    mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_ENDIAN, 0.0);
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) {
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, encoding);
    }
    if (mpg123_open(handle, path.c_str()) == MPG123_OK) {
        std::vector<uint8_t> chunk(16384);
        for (;;) {
            size_t done = 0;
            const int status = mpg123_read(handle, chunk.data(), chunk.size(), &done);
            // The bytes are kept before the status is looked at, since the read that ends the loop
            // may still carry data. MPG123_NEW_FORMAT, the usual answer to the first read, only
            // announces the format and is no end.
            out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(done));
            if (status != MPG123_OK && status != MPG123_NEW_FORMAT) {
                break;
            }
        }
    }
    mpg123_delete(handle);
    return out;
}

// The engine's tags and pictures as the tool prints mutagen's, sorted (the two list frames in
// different orders; the values of one name keep theirs).
std::vector<std::string> EngineLines(const Engine& engine) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < engine.Tags().Count(); ++i) {
        lines.push_back(engine.Tags().At(i).name + "\t" + engine.Tags().At(i).value);
    }
    for (const Picture& p : engine.Pictures()) {
        lines.push_back("PICTURE\t" + std::to_string(p.type) + "\t" + p.mime + "\t" +
                        p.description + "\t" + test::HexOf(p.data));
    }
    test::SortByName(lines);
    return lines;
}

TEST_F(Mp3EngineTest, TagsAndPicturesAreWhatMutagenReads) {
    for (const char* name : {"tagged", "id3v1", "plain"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> expected = test::Id3ToolRead(files_[name]);
        for (const Kind kind : {Kind::Memory, Kind::Seekable, Kind::Pipe}) {
            SCOPED_TRACE(static_cast<int>(kind));
            const auto opened = Open(files_[name], kind);
            ASSERT_NE(opened->engine, nullptr);
            if (kind == Kind::Pipe && std::string(name) == "id3v1") {
                // An ID3v1 tag sits at the end, which a pipe reaches only by decoding.
                EXPECT_TRUE(opened->engine->Tags().Empty());
                continue;
            }
            EXPECT_EQ(EngineLines(*opened->engine), expected);
        }
        if (std::string(name) == "tagged") {
            ASSERT_EQ(expected.size(), 16u);  // the fixture holds every mapped field
        }
    }
}

TEST_F(Mp3EngineTest, PcmAndFactsFollowLibmpg123) {
    struct Case {
        const char* name;
        int rate;
        int channels;
    };
    for (const Case& c : {Case{"plain", 44100, 2}, Case{"mono22k", 22050, 1}}) {
        SCOPED_TRACE(c.name);
        for (const SampleFormat format : {SampleFormat::Default, SampleFormat::Float32}) {
            EngineOptions options;
            options.sampleFormat = format;
            const auto opened = Open(files_[c.name], Kind::Seekable, options);
            ASSERT_NE(opened->engine, nullptr);
            const StreamFacts facts = opened->engine->Facts();
            EXPECT_EQ(facts.sampleRate, c.rate);
            EXPECT_EQ(facts.channels, c.channels);
            EXPECT_EQ(facts.bitsPerSample, format == SampleFormat::Default ? 16 : 32);
            EXPECT_EQ(facts.sourceBitsPerSample, 0);
            EXPECT_EQ(facts.channelMask, c.channels == 1 ? 0x4u : 0x3u);
            EXPECT_TRUE(facts.seekable);
            EXPECT_EQ(facts.encoderDelay, 576);
            EXPECT_GT(facts.encoderPadding, 0);
            EXPECT_EQ(facts.bitrateKbps, std::string(c.name) == "plain" ? 128 : 64);
            const std::vector<uint8_t> pcm = ReadAll(*opened->engine);
            // The comparison is byte for byte, so even a shift of one sample from wrong trimming
            // of the encoder's delay fails it, in 16-bit integers and in floats alike.
            EXPECT_TRUE(pcm == DecodeDirect(files_[c.name], format == SampleFormat::Default
                                                                ? MPG123_ENC_SIGNED_16
                                                                : MPG123_ENC_FLOAT_32));
            // The length stated before any read must match the bytes delivered: 100 stereo 16-bit
            // frames make 100 * 2 * 16 / 8 = 400 bytes.
            EXPECT_EQ(facts.totalFrames * c.channels * facts.bitsPerSample / 8,
                      static_cast<int64_t>(pcm.size()));
            EXPECT_EQ(opened->engine->DamagedFrames(), 0);
        }
        // A pipe: the same frames, no length, no seeking.
        const auto pipe = Open(files_[c.name], Kind::Pipe);
        ASSERT_NE(pipe->engine, nullptr);
        EXPECT_EQ(pipe->engine->Facts().totalFrames, -1);
        EXPECT_FALSE(pipe->engine->Facts().seekable);
        // The refused seek must leave a message and must not disturb the stream, whose full decode
        // is still compared after it.
        EXPECT_EQ(pipe->engine->Seek(0), ERR_UNSEEKABLE);
        EXPECT_FALSE(pipe->engine->LastReport().message.empty());
        EXPECT_TRUE(ReadAll(*pipe->engine) == DecodeDirect(files_[c.name], MPG123_ENC_SIGNED_16));
    }
}

TEST_F(Mp3EngineTest, ClassicOutputIsTheFamilysFortyFourKilohertzStereo) {
    EngineOptions options;
    options.mp3ClassicOutput = true;
    const auto opened = Open(files_["mono22k"], Kind::Memory, options);
    ASSERT_NE(opened->engine, nullptr);
    EXPECT_EQ(opened->engine->Facts().sampleRate, 44100);
    EXPECT_EQ(opened->engine->Facts().channels, 2);
    // The total counts frames of the converted output, each 2 channels * 2 bytes = 4 bytes, not
    // the file's own 22050 Hz mono frames.
    const auto total = opened->engine->Facts().totalFrames;
    EXPECT_EQ(static_cast<int64_t>(ReadAll(*opened->engine).size()), total * 4);
}

// One engine takes 200 seeks in a row for each file, so anything the decoder keeps from an earlier
// position would show as wrong samples after a later seek.
TEST_F(Mp3EngineTest, SeeksAreTheDecodeFromTheStart) {
    for (const char* name : {"plain", "mono22k", "tagged", "id3v1"}) {
        SCOPED_TRACE(name);
        const auto whole = Open(files_[name], Kind::Memory);
        ASSERT_NE(whole->engine, nullptr);
        const std::vector<uint8_t> reference = ReadAll(*whole->engine);
        const StreamFacts facts = whole->engine->Facts();
        const auto frameBytes = static_cast<size_t>(facts.channels * 2);
        const auto total = static_cast<int64_t>(reference.size() / frameBytes);
        ASSERT_EQ(facts.totalFrames, total);
        const auto opened = Open(files_[name], Kind::Seekable);
        std::mt19937 random(5);
        std::uniform_int_distribution<int64_t> anywhere(0, total);
        std::vector<uint8_t> got(1200 * frameBytes);
        int wrong = 0;
        for (int i = 0; i < 200; ++i) {
            // The first target is the end itself, which is a valid position: want becomes 0 and
            // nothing is read. One frame further is refused, as checked after the loop.
            const int64_t target = i == 0 ? total : anywhere(random);
            ASSERT_EQ(opened->engine->Seek(target), ERR_SUCCESS);
            ASSERT_EQ(opened->engine->Tell(), target);
            const int64_t want = std::min<int64_t>(1200, total - target);
            int64_t have = 0;
            // Read may return fewer frames than asked for, so the parts are joined until want is
            // reached; the assertion ends the test if a call returns 0 or an error.
            while (have < want) {
                const int64_t n = opened->engine->Read(
                    got.data() + static_cast<size_t>(have) * frameBytes, want - have);
                ASSERT_GT(n, 0);
                have += n;
            }
            wrong +=
                std::memcmp(got.data(), reference.data() + static_cast<size_t>(target) * frameBytes,
                            static_cast<size_t>(want) * frameBytes) != 0;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(opened->engine->Seek(total + 1), ERR_BAD_ARGUMENT);
        EXPECT_EQ(opened->engine->Seek(-1), ERR_BAD_ARGUMENT);
    }
}

// The Info tag's frame count states the length, with the encoder's extension or without it.
TEST_F(Mp3EngineTest, AStreamCutShortCountsItsMissingFramesAtTheEnd) {
    for (const auto& [whole, part] : {std::pair{"plain", "cut"}, std::pair{"bare", "bareCut"}}) {
        SCOPED_TRACE(whole);
        const auto intact = Open(files_[whole], Kind::Memory);
        ASSERT_NE(intact->engine, nullptr);
        // The whole file gives the length that the cut one still claims through its copy of the
        // Info tag. Each pair needs its own figure, because without delay and padding in the tag
        // there is nothing to trim from bare.
        const int64_t stated = intact->engine->Facts().totalFrames;
        for (const Kind kind : {Kind::Memory, Kind::Pipe}) {
            SCOPED_TRACE(static_cast<int>(kind));
            const auto cut = Open(files_[part], kind);
            ASSERT_NE(cut->engine, nullptr);
            // Opening alone reports no damage, although the tag already promises more than the
            // file holds.
            EXPECT_EQ(cut->engine->DamagedFrames(), 0);
            const auto delivered = static_cast<int64_t>(ReadAll(*cut->engine).size() / 4);
            EXPECT_GT(delivered, stated / 3);
            EXPECT_LT(delivered, stated);
            // Counted by the call that met the end, and only once.
            EXPECT_EQ(cut->engine->DamagedFrames(), stated - delivered);
            EXPECT_EQ(cut->engine->LastReport().code, ERR_DAMAGED);
            // With 60000 frames stated and 29000 delivered, the message must contain ", 31000 of
            // 60000 frames missing". This holds over a pipe too, so the count cannot depend on
            // knowing the input's size.
            const std::string expected = ", " + std::to_string(stated - delivered) + " of " +
                                         std::to_string(stated) + " frames missing";
            EXPECT_NE(cut->engine->LastReport().message.find("MP3 stream ends at byte "),
                      std::string::npos);
            EXPECT_NE(cut->engine->LastReport().message.find(expected), std::string::npos)
                << cut->engine->LastReport().message;
            uint8_t frame[4];
            EXPECT_EQ(cut->engine->Read(frame, 1), 0);
            EXPECT_EQ(cut->engine->DamagedFrames(), stated - delivered);
        }
        // The intact file is the control: read to its end, it must count nothing missing.
        EXPECT_TRUE(ReadAll(*intact->engine).size() > 0);
        EXPECT_EQ(intact->engine->DamagedFrames(), 0);
        EXPECT_EQ(intact->engine->LastReport().code, ERR_SUCCESS);
    }
}

TEST_F(Mp3EngineTest, WhatIsNoMpegAudioIsRefusedOverEveryInput) {
    const std::string ape = AUDIODEC_SAMPLES_DIR "/chord.ape";
    for (const Kind kind : {Kind::Memory, Kind::Seekable, Kind::Pipe}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto opened = Open(ape, kind);
        EXPECT_EQ(opened->engine, nullptr);
        EXPECT_EQ(opened->failure.code, ERR_BAD_INPUT_FILE);
        EXPECT_FALSE(opened->failure.message.empty());
    }
}

}  // namespace
}  // namespace audiodec
