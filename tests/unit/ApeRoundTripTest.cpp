/*
 * Encodes generated PCM with the project's encoder, decodes the result with its decoder and
 * requires the same bytes back. Most tests choose ApeEncodeOptions and a signal and hand both to
 * ExpectRoundTrip, which builds the file image with MakeApe, reads it through DecodeAll and
 * compares error, damage count, PCM and trailer. The settings come from a full table, from fixed
 * legacy cases, from very short frames and from seeded random draws. The empty-file and WAV-file
 * tests call DecodeAll themselves, because they also look at the WAV header.
 */
#if AUDIODEC_HAVE_ENCODER

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ape/decode/CAPEDecompress.h"
#include "ape/encode/ApeEncoder.h"
#include "ape/encode/WavInput.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "engine/ErrorCode.h"
#include "io/MemoryIO.h"
#include "support/TempDir.h"
#include "support/encoded/EncodedApe.h"

namespace audiodec {
namespace {

using test::MakeApe;
using test::MakePcm;
using test::Signal;
using Bytes = std::vector<uint8_t>;

// After an error the fields hold only what was gathered up to that point, so callers check error
// before they trust pcm.
struct Decoded {
    int error = 0;
    int damagedCalls = 0;  // ReadBlocks calls that reported a damaged frame
    Bytes pcm;
    Bytes wavHeader;
    Bytes wavTrailer;
};

// Everything the project's decoder gives back for a file image.
Decoded DecodeAll(const Bytes& ape) {
    Decoded out;
    int error = 0;
    auto info = std::make_unique<CAPEInfo>(&error, std::make_unique<MemoryIO>(ape));
    if (error != 0) {
        out.error = error;
        return out;
    }
    // The decoder takes ownership of info here, so everything after this line is asked of the
    // decoder.
    CAPEDecompress decoder(&error, std::move(info));
    if (error != 0) {
        out.error = error;
        return out;
    }
    // Length first, then data: the vector must have its final size before its address goes to
    // QueryInfo as an integer.
    const auto headerBytes = static_cast<int>(decoder.QueryInfo(QUERY_WAV_HEADER_LENGTH));
    out.wavHeader.resize(static_cast<size_t>(headerBytes));
    decoder.QueryInfo(QUERY_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(out.wavHeader.data()),
                      headerBytes);
    const auto trailerBytes = static_cast<int>(decoder.QueryInfo(QUERY_WAV_TRAILER_LENGTH));
    out.wavTrailer.resize(static_cast<size_t>(trailerBytes));
    decoder.QueryInfo(QUERY_WAV_TRAILER_DATA, reinterpret_cast<intptr_t>(out.wavTrailer.data()),
                      trailerBytes);

    const auto blockAlign = static_cast<size_t>(decoder.QueryInfo(QUERY_BLOCK_ALIGN));
    constexpr int kChunk = 4096;
    // ReadBlocks counts in blocks, the buffer in bytes: 4096 blocks of 16-bit stereo need 4096 * 4
    // = 16384 bytes.
    Bytes buffer(kChunk * blockAlign);
    for (;;) {
        int got = 0;
        const int result = decoder.ReadBlocks(buffer.data(), kChunk, &got);
        // A damaged frame is counted and reading goes on, so the blocks delivered with it still
        // reach pcm. Any other nonzero result ends the decode.
        if (result == ERR_BAD_CHECKSUM) {
            ++out.damagedCalls;
        } else if (result != 0) {
            out.error = result;
            return out;
        }
        // Zero blocks is the end of the stream. This test comes after the result is handled, so a
        // damaged last call is still counted.
        if (got == 0) {
            break;
        }
        out.pcm.insert(
            out.pcm.end(), buffer.begin(),
            buffer.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(got) * blockAlign));
    }
    return out;
}

// The ASSERT lines return from this helper only. A caller that loops over cases goes on with its
// next one, which is why those callers set a SCOPED_TRACE first.
void ExpectRoundTrip(const Bytes& pcm, int sampleRate, int bits, int channels,
                     const ApeEncodeOptions& options) {
    const Bytes ape = MakeApe(pcm, sampleRate, bits, channels, options);
    ASSERT_FALSE(ape.empty());
    const Decoded decoded = DecodeAll(ape);
    ASSERT_EQ(decoded.error, 0);
    EXPECT_EQ(decoded.damagedCalls, 0);
    ASSERT_EQ(decoded.pcm.size(), pcm.size());
    if (decoded.pcm != pcm) {
        // The sizes are equal and the contents are not, so the search must stop at a differing
        // byte inside both vectors. For 16-bit stereo a first difference at byte 10 is reported as
        // block 10 / 4 = 2.
        size_t first = 0;
        while (decoded.pcm[first] == pcm[first]) {
            ++first;
        }
        ADD_FAILURE() << "PCM differs from byte " << first << " (block "
                      << first / static_cast<size_t>(bits / 8 * channels) << ")";
    }
    // The header is not compared here, since its content depends on whether the options ask for a
    // generated one.
    EXPECT_EQ(decoded.wavTrailer, options.wavTrailer);
}

// Level 5000 is offered from version 3950 on, so 3945 gets four levels and 3950 gets five.
std::vector<int> LevelsOf(int version) {
    std::vector<int> levels = {1000, 2000, 3000, 4000};
    if (version >= 3950) {
        levels.push_back(5000);
    }
    return levels;
}

// One file of the table below: a generation, a level, a layout and depth, a signal.
struct GenerationCase {
    int version;
    int level;
    int channels;
    int bits;
    Signal signal;
};

// GoogleTest finds this overload by argument lookup and uses it to print the parameter of a
// failing case. Without it the struct would appear as raw bytes.
void PrintTo(const GenerationCase& c, std::ostream* out) {
    *out << "version " << c.version << ", level " << c.level << ", " << c.channels << " ch, "
         << c.bits << " bit, " << (c.signal == Signal::kMixed ? "mixed" : "full-scale noise");
}

// Every generation and level, mono and stereo, every depth, ordinary and full-scale signals. The
// mixed signal runs whole frames of silence, of two equal channels and of tone and noise, so the
// special codes are all used.
std::vector<GenerationCase> EveryGeneration() {
    // Two versions have four levels and seven have five, which makes 43 pairs. Times 2 layouts, 3
    // depths and 2 signals, that is 516 cases.
    std::vector<GenerationCase> cases;
    for (int version : {3930, 3945, 3950, 3951, 3970, 3980, 3989, 3990, 3999}) {
        for (int level : LevelsOf(version)) {
            for (int channels : {1, 2}) {
                for (int bits : {8, 16, 24}) {
                    for (Signal signal : {Signal::kMixed, Signal::kFullScaleNoise}) {
                        cases.push_back({version, level, channels, bits, signal});
                    }
                }
            }
        }
    }
    return cases;
}

// v3990_l2000_stereo_16bit_mixed: each case reports under its own name.
std::string GenerationName(const testing::TestParamInfo<GenerationCase>& info) {
    const GenerationCase& c = info.param;
    // GoogleTest needs unique names made of letters, digits and underscores. All five fields go
    // in, because two cases may differ in just one of them.
    return "v" + std::to_string(c.version) + "_l" + std::to_string(c.level) +
           (c.channels == 1 ? "_mono_" : "_stereo_") + std::to_string(c.bits) + "bit_" +
           (c.signal == Signal::kMixed ? "mixed" : "fullscale");
}

class ApeRoundTripGeneration : public testing::TestWithParam<GenerationCase> {};

// Files of 3980 and later get small frames to have several.
TEST_P(ApeRoundTripGeneration, EveryGenerationLevelLayoutAndDepth) {
    const GenerationCase& c = GetParam();
    // The seed depends on the case alone, so a case gives the same input when it is run by itself.
    // Version 3990, level 2000 and 16 bits give 27930 + 2000 + 16 = 29946.
    const auto seed = static_cast<uint32_t>(c.version * 7 + c.level + c.bits);
    // With 1500 blocks per frame, 6500 blocks make four full frames and a last one of 500.
    const Bytes pcm = MakePcm(c.signal, 6500, c.bits, c.channels, seed);
    ApeEncodeOptions options;
    options.fileVersion = c.version;
    options.compressionLevel = c.level;
    options.blocksPerFrame = c.version >= 3980 ? 1500 : 0;
    ExpectRoundTrip(pcm, 44100, c.bits, c.channels, options);
}

INSTANTIATE_TEST_SUITE_P(Table, ApeRoundTripGeneration, testing::ValuesIn(EveryGeneration()),
                         GenerationName);

// Frames run into each other: below 3951 the next frame begins inside the end of the previous
// one's code. Frames of silence, equal channels, noise and full-scale noise in turn.
TEST(ApeRoundTrip, LegacyFilesWithSeveralFrames) {
    struct Case {
        int version;
        int level;
        int channels;
        int bits;
    };
    const Case cases[] = {{3930, 2000, 2, 16},
                          {3945, 1000, 1, 24},
                          {3949, 3000, 2, 8},
                          {3950, 1000, 2, 16},
                          {3970, 1000, 1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", level " << c.level);
        // Each of the first four pieces is as long as one frame of its version, so every signal
        // fills a frame of its own and the changes of signal fall on frame boundaries. These
        // lengths must match the encoder's own, as blocksPerFrame is not set below.
        const size_t frame = c.version >= 3950 ? 294912 : 73728;
        Bytes pcm;
        const Signal order[] = {Signal::kNoise, Signal::kSilence, Signal::kEqualChannels,
                                Signal::kFullScaleNoise, Signal::kTone};
        for (size_t i = 0; i < 5; ++i) {
            // The last frame is a short one.
            const Bytes part = MakePcm(order[i], i == 4 ? 777 : frame, c.bits, c.channels,
                                       static_cast<uint32_t>(i + 1));
            pcm.insert(pcm.end(), part.begin(), part.end());
        }
        ApeEncodeOptions options;
        options.fileVersion = c.version;
        options.compressionLevel = c.level;
        // Each legacy variation is switched on for a single version, so a failure there points to
        // that variation, and the other three rows run without either.
        options.legacySeekEntryCount = c.version == 3930;
        options.legacyExtraWord = c.version == 3945;
        options.wavTrailer = {1, 2, 3, 4, 5};
        ExpectRoundTrip(pcm, 48000, c.bits, c.channels, options);
    }
}

// Many short frames of every kind, each boundary a chance for the end of one frame's code to
// meet the next frame's words.
TEST(ApeRoundTrip, ManyShortFramesAndSingleBlockFrames) {
    for (int version : {3980, 3990}) {
        for (int bpf : {1, 2, 7, 64}) {
            SCOPED_TRACE(testing::Message() << "version " << version << ", frame " << bpf);
            // 9100 blocks give 9100 frames of 1 or 1300 full frames of 7, while 64 leaves a short
            // last frame of 12 blocks after 142 full ones.
            const Bytes pcm = MakePcm(Signal::kMixed, 9100, 16, 2, static_cast<uint32_t>(bpf));
            ApeEncodeOptions options;
            options.fileVersion = version;
            options.blocksPerFrame = bpf;
            ExpectRoundTrip(pcm, 8000, 16, 2, options);
        }
    }
}

TEST(ApeRoundTrip, WithoutSpecialCodesSilenceAndEqualChannelsAreCodedPlainly) {
    for (int version : {3945, 3990}) {
        SCOPED_TRACE(version);
        ApeEncodeOptions options;
        options.fileVersion = version;
        options.useSpecialCodes = false;
        Bytes pcm = MakePcm(Signal::kSilence, 3000, 16, 2);
        const Bytes equal = MakePcm(Signal::kEqualChannels, 3000, 16, 2);
        pcm.insert(pcm.end(), equal.begin(), equal.end());
        ExpectRoundTrip(pcm, 44100, 16, 2, options);
        // The round trip above would also pass if useSpecialCodes were ignored. Comparing the two
        // sizes shows that the switch changes the file: with the codes it must be strictly
        // smaller.
        ApeEncodeOptions withCodes = options;
        withCodes.useSpecialCodes = true;
        EXPECT_LT(MakeApe(pcm, 44100, 16, 2, withCodes).size(),
                  MakeApe(pcm, 44100, 16, 2, options).size());
    }
}

// Seeded random settings over pieces of every signal, the loudest included.
TEST(ApeRoundTrip, RandomSettingsAndSignals) {
    const int versions[] = {3930, 3940, 3949, 3950, 3960, 3979, 3980, 3985, 3990, 3995};
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // Each seed has a generator of its own, so one case does not depend on those before it.
        // Every draw moves the generator on, so adding or reordering one changes all later
        // settings of that seed.
        std::mt19937 rng(seed);
        ApeEncodeOptions options;
        // The modulus must stay equal to the number of entries in versions.
        options.fileVersion = versions[rng() % 10];
        const std::vector<int> levels = LevelsOf(options.fileVersion);
        options.compressionLevel = levels[rng() % levels.size()];
        options.useSpecialCodes = rng() % 4 != 0;
        // The frame length is drawn, from 1 to 5000, for 3980 and later only. Older versions vary
        // the two legacy options instead and leave the frame length alone.
        if (options.fileVersion >= 3980) {
            options.blocksPerFrame = 1 + static_cast<int>(rng() % 5000);
        } else {
            options.legacySeekEntryCount = rng() % 2 == 0;
            options.legacyExtraWord = rng() % 2 == 0;
        }
        options.generateWavHeader = rng() % 2 == 0;
        // The trailer is 0 to 4 zero bytes, so the case without a trailer is covered as well.
        options.wavTrailer.resize(rng() % 5);
        const int channels = 1 + static_cast<int>(rng() % 2);
        const int bits = 8 * (1 + static_cast<int>(rng() % 3));
        Bytes pcm;
        for (auto piece = static_cast<uint32_t>(rng() % 5 + 1); piece > 0; --piece) {
            // The draw of 0 to 6 is cast straight to Signal, so it relies on that enum's
            // numbering.
            const auto signal = static_cast<Signal>(rng() % 7);
            const Bytes part =
                MakePcm(signal, 1 + rng() % 6000, bits, channels, static_cast<uint32_t>(rng()));
            pcm.insert(pcm.end(), part.begin(), part.end());
        }
        // The seed alone does not tell which settings were drawn. This second trace adds them to
        // any failure message.
        SCOPED_TRACE(testing::Message() << "version " << options.fileVersion << ", level "
                                        << options.compressionLevel << ", " << channels << " ch, "
                                        << bits << " bit, frame " << options.blocksPerFrame);
        ExpectRoundTrip(pcm, 44100, bits, channels, options);
    }
}

TEST(ApeRoundTrip, EmptyFileDecodesToNothing) {
    // DecodeAll's first read yields no blocks and ends its loop, so error 0 here also means that
    // reading an empty stream is not a failure. The 44 bytes are the size of a plain PCM WAV
    // header.
    const Decoded decoded = DecodeAll(MakeApe({}, 44100, 16, 2));
    EXPECT_EQ(decoded.error, 0);
    EXPECT_TRUE(decoded.pcm.empty());
    EXPECT_EQ(decoded.wavHeader.size(), 44u);
}

// A WAV file through the encoder and back: header, audio and trailer give the same file.
TEST(ApeRoundTrip, WavFileComesBackByteForByte) {
    test::TempDir dir;
    // A 44-byte header for 44100 Hz (0xAC44), stereo, 16 bits: 4 bytes per block and 176400
    // (0x2B110) bytes per second. The RIFF size stays zero and the data size is filled in below.
    Bytes wav = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                 ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1,
                 2,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    const Bytes pcm = MakePcm(Signal::kTone, 20000, 16, 2);
    const uint32_t dataBytes = static_cast<uint32_t>(pcm.size()) + 2;  // a partial last block
    // The size goes in little-endian at offset 40: 80000 + 2 = 80002 is 0x13882, stored as 82 38
    // 01 00.
    for (size_t i = 0; i < 4; ++i) {
        wav[40 + i] = static_cast<uint8_t>(dataBytes >> (8 * i));
    }
    wav.insert(wav.end(), pcm.begin(), pcm.end());
    // The first two bytes complete the stated data size but not a block. Decoded PCM comes in
    // whole blocks of 4 bytes, so they have to come back with the trailer, ahead of the LIST
    // chunk.
    wav.insert(wav.end(), {0x12, 0x34, 'L', 'I', 'S', 'T', 2, 0, 0, 0, 'h', 'i'});
    test::WriteFileBytes(dir.File("in.wav"), wav);
    for (bool generate : {false, true}) {
        SCOPED_TRACE(generate);
        ApeEncodeOptions options;
        options.generateWavHeader = generate;
        std::string message;
        ASSERT_EQ(EncodeWavFile(dir.File("in.wav"), dir.File("out.ape"), options, &message), 0)
            << message;
        const Decoded decoded = DecodeAll(test::ReadFileBytes(dir.File("out.ape")));
        ASSERT_EQ(decoded.error, 0);
        Bytes restored = decoded.wavHeader;
        restored.insert(restored.end(), decoded.pcm.begin(), decoded.pcm.end());
        restored.insert(restored.end(), decoded.wavTrailer.begin(), decoded.wavTrailer.end());
        // A stored header must return exactly, its zero RIFF size included.
        if (!generate) {
            EXPECT_EQ(restored, wav);
        } else {
            // A generated header describes the audio; the rest is the same.
            EXPECT_EQ(restored.size(), wav.size());
            EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), restored.begin() + 44));
        }
    }
}

}  // namespace
}  // namespace audiodec

#endif  // AUDIODEC_HAVE_ENCODER
