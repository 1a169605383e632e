/*
 * Tests the APE encoder and the WAV splitter that feeds it, without decoding any audio. Encoded
 * files are read back through the header reader, the info queries and the tag store, and are also
 * checked byte by byte against values that the helpers below work out from the PCM alone. The WAV
 * tests build small files in memory and require that header, samples and trailer join back into
 * the input. Refusals must give an error code and a message. The last test runs the whole path
 * from a WAV file on disk to an APE file.
 */
#if AUDIODEC_HAVE_ENCODER

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ape/encode/ApeEncoder.h"
#include "ape/encode/WavInput.h"
#include "ape/info/APEStreamInfo.h"
#include "ape/info/CAPEHeaderReader.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"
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

// Reads four bytes, lowest first; the caller makes sure that at + 3 is inside the vector. Each
// byte is widened to uint32_t before the shift, because a promoted int would reach its sign bit at
// a shift of 24.
uint32_t Le32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}

// Bitwise CRC-32, independent of the codec's table.
uint32_t Crc32(const uint8_t* data, size_t size) {
    // Starting from all ones makes leading zero bytes change the result. With size 0 the final
    // inversion gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The reflected form of the polynomial: the lowest bit leaves first, and the
            // polynomial is mixed in only when that bit was 1.
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

// The 32 stream bits at a frame offset: the frame data is stored as little-endian words counted
// from the first frame.
uint32_t StreamWordAt(const Bytes& file, uint32_t firstFrame, uint32_t offset) {
    uint32_t word = 0;
    // Byte i of the stream sits mirrored inside its word, so relative offsets 0, 1, 2, 3 read file
    // bytes 3, 2, 1, 0. A frame may start inside a word: from relative offset 2 the bytes read are
    // 1, 0, 7, 6, which crosses into the next word.
    for (uint32_t i = offset - firstFrame; i < offset - firstFrame + 4; ++i) {
        word = (word << 8) | file[firstFrame + (i & ~3u) + 3 - (i & 3u)];
    }
    return word;
}

// What a frame's first word must be: its CRC, and the flag for special codes when the frame is
// all silence or (stereo) has two equal channels.
uint32_t ExpectedCrcWord(const uint8_t* pcm, size_t blocks, int bits, int channels) {
    const size_t sampleBytes = static_cast<size_t>(bits / 8);
    // 8-bit WAV samples are unsigned with their midpoint at 0x80; the wider ones are signed, so
    // silence is all zero bytes.
    const uint8_t zero = bits == 8 ? 0x80 : 0x00;
    bool silent = true;
    // Starts as false for mono, which keeps the pair comparison below from running on data that
    // has no second channel.
    bool equal = channels == 2;
    const size_t bytes = blocks * sampleBytes * static_cast<size_t>(channels);
    for (size_t i = 0; i < bytes; ++i) {
        silent = silent && pcm[i] == zero;
    }
    for (size_t b = 0; equal && b < blocks; ++b) {
        // The factor 2 is the channel count, since this loop is only entered for stereo. At 24
        // bits each block is 6 bytes and its two 3-byte halves are compared.
        const uint8_t* block = pcm + b * sampleBytes * 2;
        equal = std::memcmp(block, block + sampleBytes, sampleBytes) == 0;
    }
    // The CRC gives up its lowest bit to make room for the flag in bit 31, so a plain CRC of
    // 0x00000003 would be stored as 0x00000001, or as 0x80000001 for a silent frame.
    return (Crc32(pcm, bytes) >> 1) | (silent || equal ? 0x80000000u : 0);
}

// One row of the layout table. Rows are filled by position and three bools stand side by side, so
// a changed field order would still compile but silently alter the cases.
struct ContainerCase {
    const char* name;
    int version;
    int level;
    int bits;
    int channels;
    // Counted in blocks, one sample for each channel, not in bytes: 7000 blocks of 16-bit stereo
    // are 28000 bytes of PCM.
    size_t blocks;
    int blocksPerFrame;  // 0: the version's own
    bool seekEntryCount;
    bool extraWord;
    bool generateHeader;
    size_t trailerBytes;
    bool tag;
};

// Encodes each row and looks at the result from four sides: the parsed header, the raw bytes, the
// tag store and the info queries. The expected numbers come from the row itself, so an error
// shared by the encoder and the header reader can still show up.
TEST(ApeEncoderContainer, LayoutAgreesWithTheHeaderAnalysis) {
    // The block counts are picked around the frame size. 12000 blocks at 3000 fill four frames
    // exactly, 7000 at 2048 leave a last frame of 856, 300000 at the default 294912 leave one of
    // 5088, and 0 blocks give no frame at all.
    const ContainerCase cases[] = {
        {"3990 stereo 16, small frames", 3990, 2000, 16, 2, 12000, 3000, false, false, false, 0,
         false},
        {"3990 generated header, trailer, tag", 3990, 1000, 16, 2, 7000, 2048, false, false, true,
         13, true},
        {"3980 24-bit level 5000", 3980, 5000, 24, 2, 5000, 1500, false, false, false, 6, false},
        {"3990 mono 8 one block", 3990, 3000, 8, 1, 1, 0, false, false, false, 0, true},
        {"3990 empty", 3990, 2000, 16, 2, 0, 0, false, false, false, 0, false},
        {"3950 legacy two frames", 3950, 1000, 16, 2, 300000, 0, false, false, false, 4, false},
        {"3945 legacy seek count", 3945, 2000, 8, 1, 80000, 0, true, false, false, 0, true},
        {"3930 legacy both words", 3930, 1000, 24, 2, 74000, 0, true, true, false, 0, false},
        {"3970 legacy extra word, generated", 3970, 2000, 16, 1, 1000, 0, false, true, true, 3,
         false},
    };
    for (const ContainerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pcm = MakePcm(Signal::kMixed, c.blocks, c.bits, c.channels, 7);
        ApeEncodeOptions options;
        options.fileVersion = c.version;
        options.compressionLevel = c.level;
        options.blocksPerFrame = c.blocksPerFrame;
        options.legacySeekEntryCount = c.seekEntryCount;
        options.legacyExtraWord = c.extraWord;
        options.generateWavHeader = c.generateHeader;
        for (size_t i = 0; i < c.trailerBytes; ++i) {
            // The values rise by one from 0xA0, so a trailer that is shifted or cut cannot compare
            // equal.
            options.wavTrailer.push_back(static_cast<uint8_t>(0xA0 + i));
        }
        if (c.tag) {
            options.tagFields = {{"Artist", "Caf\xC3\xA9 Ensemble"}, {"Title", "Test"}};
        }
        const Bytes ape = MakeApe(pcm, 44100, c.bits, c.channels, options);
        ASSERT_FALSE(ape.empty());

        MemoryIO io(ape);
        APEStreamInfo info;
        ASSERT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
        const int bpf =
            c.blocksPerFrame != 0 ? c.blocksPerFrame : (c.version >= 3950 ? 294912 : 73728);
        const auto bpfBlocks = static_cast<size_t>(bpf);
        // Rounds up: 7000 blocks at 2048 give 9047 / 2048 = 4 frames, and 0 blocks give 0.
        const int frames = static_cast<int>((c.blocks + bpfBlocks - 1) / bpfBlocks);
        EXPECT_EQ(info.fileVersion, c.version);
        EXPECT_EQ(info.compressionLevel, c.level);
        EXPECT_EQ(info.bitsPerSample, c.bits);
        EXPECT_EQ(info.channelCount, c.channels);
        EXPECT_EQ(info.sampleRate, 44100);
        EXPECT_EQ(info.blocksPerFrame, bpf);
        EXPECT_EQ(info.frameCount, frames);
        EXPECT_EQ(info.blockCount, static_cast<int>(c.blocks));
        EXPECT_EQ(info.seekEntryCount, frames);
        EXPECT_EQ(info.wavTrailerLength, static_cast<int>(c.trailerBytes));
        // Holds for a generated header too, where the length is still reported as 44 although the
        // stored bytes are not compared below.
        EXPECT_EQ(info.wavHeaderLength, 44);
        EXPECT_EQ((static_cast<uint32_t>(info.formatFlags) & FORMAT_GENERATE_WAV_HEADER) != 0,
                  c.generateHeader);
        EXPECT_EQ(info.streamOffset, 0);

        if (!c.generateHeader) {
            WAVEFORMATEX format{};
            FillWaveFormatEx(&format, 44100, c.bits, c.channels);
            WaveFileHeader expected{};
            FillWaveHeader(&expected, static_cast<int>(pcm.size()), &format,
                           static_cast<int>(c.trailerBytes));
            ASSERT_NE(info.storedWavHeader, nullptr);
            EXPECT_EQ(std::memcmp(info.storedWavHeader.get(), &expected, 44), 0);
        }

        // Every seek entry points at the CRC word of its frame.
        const size_t blockAlign = static_cast<size_t>(c.bits / 8 * c.channels);
        for (int f = 0; f < frames; ++f) {
            const auto at = static_cast<size_t>(f);
            // Every frame but the last is full; the last takes what remains, such as 300000 -
            // 294912 = 5088 blocks.
            const size_t blocks = f + 1 < frames ? bpfBlocks : c.blocks - at * bpfBlocks;
            EXPECT_EQ(StreamWordAt(ape, static_cast<uint32_t>(info.frameOffsets[0]),
                                   static_cast<uint32_t>(info.frameOffsets[at])),
                      ExpectedCrcWord(pcm.data() + at * bpfBlocks * blockAlign, blocks, c.bits,
                                      c.channels))
                << "frame " << f;
        }

        // The tail: frame data in whole words, then the trailer, then the tag.
        CAPETagStore tags(&io, true);
        const size_t tagBytes = static_cast<size_t>(tags.TagLength());
        EXPECT_EQ(tagBytes != 0, c.tag);
        // Worked out backwards from the end of the file, which needs the tag length first because
        // the tag comes after the trailer.
        const size_t trailerStart = ape.size() - tagBytes - c.trailerBytes;
        EXPECT_TRUE(std::equal(options.wavTrailer.begin(), options.wavTrailer.end(),
                               ape.begin() + static_cast<ptrdiff_t>(trailerStart)));
        if (frames > 0) {
            EXPECT_EQ((trailerStart - static_cast<size_t>(info.frameOffsets[0])) % 4, 0u);
            EXPECT_LT(info.frameOffsets[static_cast<size_t>(frames - 1)], trailerStart);
        } else {
            // Without frames the trailer position directly follows the headers. 76 is the 52 and
            // 24 checked below, and the 44-byte WAV header brings it to 120.
            EXPECT_EQ(trailerStart, c.version >= 3980 ? 76u + 44u : 32u + 44u);
        }
        if (c.version >= 3980) {
            EXPECT_EQ(Le32(ape, 8), 52u);
            EXPECT_EQ(Le32(ape, 12), 24u);
            // The size field covers the frame data only, not the trailer or the tag. An empty file
            // has no first offset to read, so 120 stands in for it and the expected size becomes
            // 0.
            EXPECT_EQ(Le32(ape, 24),
                      trailerStart - static_cast<size_t>(frames > 0 ? info.frameOffsets[0] : 120));
            EXPECT_EQ(Le32(ape, 28), 0u);
            EXPECT_EQ(Bytes(ape.begin() + 36, ape.begin() + 52), Bytes(16, 0));
        }
        // The queries that the frame decoder relies on.
        int error = 0;
        // A second, separate reading of the same bytes. It has its own MemoryIO, so the position
        // left behind by the readers above cannot influence it.
        CAPEInfo queries(&error, std::make_unique<MemoryIO>(ape));
        ASSERT_EQ(error, 0);
        int64_t frameBytes = 0;
        for (int f = 0; f < frames; ++f) {
            EXPECT_EQ(queries.QueryInfo(QUERY_FRAME_OFFSET, f),
                      info.frameOffsets[static_cast<size_t>(f)]);
            EXPECT_EQ(queries.QueryInfo(QUERY_FRAME_BLOCKS, f),
                      f + 1 < frames ? bpf : static_cast<int>(c.blocks) - f * bpf);
            frameBytes += queries.QueryInfo(QUERY_FRAME_LENGTH, f);
        }
        // The lengths must add up to the whole frame area, so the last frame has to be counted up
        // to the trailer, including what fills its final word.
        EXPECT_EQ(frameBytes,
                  frames > 0 ? static_cast<int64_t>(trailerStart) - info.frameOffsets[0] : 0);
        // One byte more than needed, so the buffer has a valid address even when the trailer is
        // empty. It also shows that a buffer larger than the trailer is accepted; the spare byte
        // is dropped before the comparison.
        Bytes trailer(c.trailerBytes + 1, 0xEE);
        EXPECT_EQ(
            queries.QueryInfo(QUERY_WAV_TRAILER_DATA, reinterpret_cast<intptr_t>(trailer.data()),
                              static_cast<intptr_t>(trailer.size())),
            0);
        trailer.pop_back();
        EXPECT_EQ(trailer, options.wavTrailer);
        WaveFileHeader header{};
        EXPECT_EQ(queries.QueryInfo(QUERY_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(&header),
                                    sizeof(header)),
                  0);
        // Offset 40 of the plain 44-byte header is the size of the data chunk. This is also asked
        // of files with a generated header, so the rebuilt one must state the right size.
        EXPECT_EQ(Le32(Bytes(reinterpret_cast<uint8_t*>(&header),
                             reinterpret_cast<uint8_t*>(&header) + 44),
                       40),
                  pcm.size());

        if (c.tag) {
            char value[64];
            // Goes in as the capacity of the buffer, so it has to be set before the call.
            int32_t size = sizeof(value);
            ASSERT_EQ(tags.GetFieldText(u"Artist", value, &size), 0);
            EXPECT_STREQ(value, "Caf\xC3\xA9 Ensemble");
            EXPECT_EQ(tags.FieldCount(), 2);
            EXPECT_EQ(tags.ApeTagVersion(), 2000);
        }
    }
}

// The length of 58 matters as much as the bytes: an encoder that assumed the usual 44, or rebuilt
// the header from the format, would fail here.
TEST(ApeEncoderContainer, StoresAGivenWavHeaderVerbatim) {
    const Bytes pcm = MakePcm(Signal::kTone, 100, 16, 2);
    ApeEncodeOptions options;
    options.wavHeader = Bytes(58, 0x5A);  // any bytes: the decoder hands them back as they are
    const Bytes ape = MakeApe(pcm, 22050, 16, 2, options);
    MemoryIO io(ape);
    APEStreamInfo info;
    ASSERT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
    ASSERT_EQ(info.wavHeaderLength, 58);
    EXPECT_EQ(Bytes(info.storedWavHeader.get(), info.storedWavHeader.get() + 58), Bytes(58, 0x5A));
}

// Each row breaks one rule and keeps the rest valid, so that the refusal can be put down to that
// rule. The three-channel row, for example, has 600 bytes, which is 100 whole blocks of 6.
TEST(ApeEncoderOptions, RefusesWhatTheFormatCannotHold) {
    struct Refusal {
        const char* name;
        int bits;
        int channels;
        int sampleRate;
        size_t bytes;
        // A plain function pointer, which is enough because the lambdas capture nothing. It
        // changes options that otherwise hold their defaults.
        void (*tweak)(ApeEncodeOptions*);
    };
    const Refusal refusals[] = {
        {"32-bit samples", 32, 2, 44100, 800, [](ApeEncodeOptions*) {}},
        {"12-bit samples", 12, 1, 44100, 800, [](ApeEncodeOptions*) {}},
        {"three channels", 16, 3, 44100, 600, [](ApeEncodeOptions*) {}},
        {"no channels", 16, 0, 44100, 0, [](ApeEncodeOptions*) {}},
        {"zero sample rate", 16, 2, 0, 400, [](ApeEncodeOptions*) {}},
        {"partial block", 16, 2, 44100, 402, [](ApeEncodeOptions*) {}},
        {"level 5000 below 3950", 16, 2, 44100, 400,
         [](ApeEncodeOptions* o) {
             // 3949 is the last value below the limit, so an off-by-one in the comparison is
             // caught.
             o->fileVersion = 3949;
             o->compressionLevel = 5000;
         }},
        {"level 1500", 16, 2, 44100, 400, [](ApeEncodeOptions* o) { o->compressionLevel = 1500; }},
        {"version 3920", 16, 2, 44100, 400, [](ApeEncodeOptions* o) { o->fileVersion = 3920; }},
        {"version 4000", 16, 2, 44100, 400, [](ApeEncodeOptions* o) { o->fileVersion = 4000; }},
        {"chosen frame size below 3980", 16, 2, 44100, 400,
         [](ApeEncodeOptions* o) {
             // Older versions have a fixed frame size, which is why the legacy rows of the layout
             // test pass 0.
             o->fileVersion = 3970;
             o->blocksPerFrame = 4096;
         }},
        {"negative frame size", 16, 2, 44100, 400,
         [](ApeEncodeOptions* o) { o->blocksPerFrame = -1; }},
        {"legacy flag on the descriptor layout", 16, 2, 44100, 400,
         [](ApeEncodeOptions* o) { o->legacySeekEntryCount = true; }},
        {"empty legacy file", 16, 2, 44100, 0, [](ApeEncodeOptions* o) { o->fileVersion = 3950; }},
        {"stored and generated header", 16, 2, 44100, 400,
         [](ApeEncodeOptions* o) {
             o->generateWavHeader = true;
             o->wavHeader = Bytes(44, 1);
         }},
        {"tag field given twice", 16, 2, 44100, 400,
         [](ApeEncodeOptions* o) {
             // Field names are compared without regard to case, so these two count as the same
             // field.
             o->tagFields = {{"Title", "a"}, {"TITLE", "b"}};
         }},
        {"empty tag value", 16, 2, 44100, 400,
         [](ApeEncodeOptions* o) {
             o->tagFields = {{"Title", ""}};
         }},
        {"tag name outside ASCII", 16, 2, 44100, 400,
         [](ApeEncodeOptions* o) {
             // Only the name is restricted: the layout test stores a value with an accented letter
             // and reads it back.
             o->tagFields = {{"T\xC3\xADtle", "x"}};
         }},
    };
    // Must be at least as long as the largest byte count in the table, which is 800, as the
    // encoder is handed this pointer with the row's count.
    const Bytes pcm(1000, 0x11);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        ApeEncodeOptions options;
        r.tweak(&options);
        // Filled beforehand so that the check below proves a refusal empties the output rather
        // than leaving old bytes in it.
        Bytes out = {1, 2, 3};
        std::string message;
        EXPECT_EQ(EncodeApe(pcm.data(), r.bytes, r.sampleRate, r.bits, r.channels, options, &out,
                            &message),
                  ERR_BAD_ARGUMENT);
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(message.empty());
    }
}

// A WAV file with a chunk between format and data, an odd-sized chunk with its pad byte, a
// partial last block and a chunk after the data.
Bytes SampleWav(uint16_t formatTag, bool dataFirst, uint32_t claimedDataBytes) {
    // The RIFF size stays 0 in every sample, and most of them must still parse, so the splitter
    // cannot depend on it.
    Bytes wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    // The size is passed apart from the body so that a chunk can claim more bytes than it has. The
    // padding follows the real body.
    auto chunk = [&wav](const char* id, const Bytes& body, uint32_t size) {
        wav.insert(wav.end(), id, id + 4);
        for (int i = 0; i < 4; ++i) {
            wav.push_back(static_cast<uint8_t>(size >> (8 * i)));
        }
        wav.insert(wav.end(), body.begin(), body.end());
        // Chunks start at even offsets, and the pad byte is not counted in the size: the LIST
        // chunk states 5 but takes 8 + 5 + 1 = 14 bytes.
        if (body.size() % 2 == 1) {
            wav.push_back(0);
        }
    };
    // 16 bytes in little-endian order: the tag, 2 channels, 44100 Hz (0xAC44), 176400 bytes per
    // second (0x2B110), 4 bytes per block and 16 bits.
    Bytes format = {static_cast<uint8_t>(formatTag),
                    static_cast<uint8_t>(formatTag >> 8),
                    2,
                    0,
                    0x44,
                    0xAC,
                    0,
                    0,
                    0x10,
                    0xB1,
                    2,
                    0,
                    4,
                    0,
                    16,
                    0};
    // The extensible form adds 24 bytes: the extension size of 22, 16 valid bits, a speaker mask
    // of 3 and the subformat, whose first two bytes carry the real tag, here 1 for PCM.
    if (formatTag == 0xFFFE) {
        const Bytes extension = {22,   0,    16,   0,    3,    0,    0,    0,
                                 1,    0,    0x77, 0x77, 0x77, 0x77, 0x77, 0x77,
                                 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77};
        format.insert(format.end(), extension.begin(), extension.end());
    }
    // 25 whole blocks of 4 bytes and 3 bytes that fill no block, 103 in all.
    Bytes data(4 * 25 + 3);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    if (dataFirst) {
        chunk("data", data, claimedDataBytes);
        chunk("fmt ", format, static_cast<uint32_t>(format.size()));
    } else {
        chunk("fmt ", format, static_cast<uint32_t>(format.size()));
        chunk("LIST", Bytes(5, 'x'), 5);
        chunk("data", data, claimedDataBytes);
        chunk("id3 ", Bytes(6, 'y'), 6);
    }
    return wav;
}

// With the true size of 103 the PCM is 100 bytes, and the trailer gets the 3 left over, the pad
// byte and the 14-byte id3 chunk. With the oversized claim, 103 + 1 + 14 = 118 bytes remain,
// giving 29 blocks or 116 bytes and a trailer of 2.
TEST(WavInput, SplitsHeaderWholeBlocksAndTrailer) {
    for (uint16_t formatTag : {uint16_t{1}, uint16_t{0xFFFE}}) {
        for (uint32_t claimed : {103u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << formatTag << " " << claimed);
            const Bytes wav = SampleWav(formatTag, false, claimed);
            WavInput parsed;
            std::string message;
            ASSERT_EQ(ParseWav(wav, &parsed, &message), 0) << message;
            EXPECT_EQ(parsed.channels, 2);
            EXPECT_EQ(parsed.bitsPerSample, 16);
            EXPECT_EQ(parsed.sampleRate, 44100);
            // A data size past the end of the file (as streaming writers leave it) means "to the
            // end of the file".
            EXPECT_EQ(parsed.pcm.size(), claimed == 103u ? 100u : 116u);
            // The header runs up to the first sample, so its last 8 bytes are the id and the size
            // of the data chunk.
            EXPECT_EQ(std::memcmp(parsed.header.data() + parsed.header.size() - 8, "data", 4), 0);
            EXPECT_EQ(parsed.pcm[0], 0);
            EXPECT_EQ(parsed.pcm[99], static_cast<uint8_t>(99 * 7));
            Bytes joined = parsed.header;
            joined.insert(joined.end(), parsed.pcm.begin(), parsed.pcm.end());
            joined.insert(joined.end(), parsed.trailer.begin(), parsed.trailer.end());
            EXPECT_EQ(joined, wav);
        }
    }
}

TEST(WavInput, RefusesFilesItCannotTakeApart) {
    struct Bad {
        const char* name;
        Bytes wav;
    };
    Bytes notRiff = SampleWav(1, false, 103);
    notRiff[0] = 'X';
    const Bytes whole = SampleWav(1, false, 103);
    // 12 bytes of RIFF header and 8 + 16 of the format chunk, so the file ends cleanly where the
    // next chunk would begin.
    const Bytes formatOnly(whole.begin(), whole.begin() + 12 + 24);
    const Bad bad[] = {
        {"float samples", SampleWav(3, false, 103)},
        {"data before format", SampleWav(1, true, 103)},
        {"not RIFF", notRiff},
        {"no data chunk", formatOnly},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        WavInput parsed;
        std::string message;
        EXPECT_EQ(ParseWav(b.wav, &parsed, &message), ERR_BAD_ARGUMENT);
        EXPECT_FALSE(message.empty());
    }
}

// Damaged and cut WAV files are taken apart or refused, never read past their end (the
// sanitizer build checks the reads). Whatever parses must still join back into the file.
TEST(WavInput, DamagedFilesParseOrAreRefused) {
    const Bytes good = SampleWav(0xFFFE, false, 103);
    // The seed alone decides the damage, and mt19937 gives the same sequence on every platform, so
    // a seed named in a failure can be run again by itself.
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        Bytes wav = good;
        for (auto n = static_cast<uint32_t>(1 + rng() % 6); n > 0; --n) {
            // Must come before the cut below, which can leave the vector empty and would make this
            // modulo divide by zero.
            wav[rng() % wav.size()] = static_cast<uint8_t>(rng());
        }
        // The + 1 lets the full length occur as well as 0, so both uncut and empty files are
        // possible.
        wav.resize(rng() % (wav.size() + 1));
        WavInput parsed;
        std::string message;
        const int result = ParseWav(wav, &parsed, &message);
        if (result == 0) {
            Bytes joined = parsed.header;
            joined.insert(joined.end(), parsed.pcm.begin(), parsed.pcm.end());
            joined.insert(joined.end(), parsed.trailer.begin(), parsed.trailer.end());
            EXPECT_EQ(joined, wav);
        } else {
            EXPECT_EQ(result, ERR_BAD_ARGUMENT);
            EXPECT_FALSE(message.empty());
        }
    }
}

// Parses the same bytes in memory to get the expected header and trailer, then compares them with
// what the file on disk holds. The 3 bytes of the partial block belong to the trailer, which
// leaves 25 blocks.
TEST(ApeEncoderWavFile, KeepsTheWavHeaderAndTrailer) {
    test::TempDir dir;
    const Bytes wav = SampleWav(1, false, 103);
    test::WriteFileBytes(dir.File("in.wav"), wav);
    std::string message;
    ASSERT_EQ(EncodeWavFile(dir.File("in.wav"), dir.File("out.ape"), {}, &message), 0) << message;
    MemoryIO io(test::ReadFileBytes(dir.File("out.ape")));
    APEStreamInfo info;
    ASSERT_EQ(CAPEHeaderReader(&io).ReadStreamInfo(&info), 0);
    WavInput parsed;
    ASSERT_EQ(ParseWav(wav, &parsed, &message), 0);
    ASSERT_EQ(info.wavHeaderLength, static_cast<int>(parsed.header.size()));
    EXPECT_EQ(std::memcmp(info.storedWavHeader.get(), parsed.header.data(), parsed.header.size()),
              0);
    EXPECT_EQ(info.wavTrailerLength, static_cast<int>(parsed.trailer.size()));
    EXPECT_EQ(info.blockCount, 25);

    EXPECT_EQ(EncodeWavFile(dir.File("missing.wav"), dir.File("x.ape"), {}, &message),
              ERR_READ_FAILED);
    // The input is the one that was encoded above, so the failure can only come from the output
    // path, and it must be told apart from a failed read.
    EXPECT_EQ(EncodeWavFile(dir.File("in.wav"), dir.File("no/such/dir/x.ape"), {}, &message),
              ERR_WRITE_FAILED);
}

}  // namespace
}  // namespace audiodec

#endif  // AUDIODEC_HAVE_ENCODER
