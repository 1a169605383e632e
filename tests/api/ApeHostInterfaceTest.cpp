// The APE family's host interface as a host sees it, over the APE files the build makes with the
// project's encoder and the independent conformance set where it is present: bulk Read against
// the classic block loop, every kind of input, exact seeks and totals, the float and
// shifted-integer outputs. The errors of failed Setups are in ApeHostInterfaceErrorsTest.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/ApeFixtureSet.h"
#include "support/ConformanceManifest.h"
#include "support/DecoderHandle.h"
#include "support/HostStream.h"
#include "support/TempDir.h"
#include "support/TestSeed.h"

namespace {

using audiodec::test::ApeFixture;
using audiodec::test::ApeHandle;
using audiodec::test::HostStream;

// Every fixture, then every conformance file when that set is present.
std::vector<std::filesystem::path> EveryFile() {
    std::vector<std::filesystem::path> paths;
    for (const auto& row : audiodec::test::ApeFixtureRows()) {
        paths.push_back(ApeFixture(row.at("name")));
    }
    const std::filesystem::path conformance =
        std::filesystem::path(audiodec::test::ConformanceDir(AUDIODEC_CONFORMANCE_DIR)) / "ape";
    for (const auto& row : audiodec::test::ReadManifest((conformance / "manifest.tsv").string())) {
        paths.push_back(conformance / row.at("name"));
    }
    return paths;
}

// What a decode delivered: the PCM and the damaged frames in the order they were named.
struct Decoded {
    std::vector<uint8_t> pcm;
    std::vector<int> damaged;
};

// The classic loop, one block per call as the conformance test drives it; a -1 also delivered a
// block of `block` bytes (the stored block unless another sample format was chosen).
Decoded BlockLoop(ApeDecoder* d, int block = 0) {
    Decoded out;
    const uint8_t* buffer = ApeDecoderGetBuffer(d);
    if (block == 0) {
        block = ApeDecoderGetInfo(d, AUDIODEC_INFO_BLOCK_ALIGN);
    }
    for (;;) {
        const int n = ApeDecoderDecodeBlock(d);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            out.damaged.push_back(ApeDecoderGetLastDamagedFrame(d));
        }
        const int bytes = n < 0 ? block : n;
        out.pcm.insert(out.pcm.end(), buffer, buffer + bytes);
    }
    return out;
}

// Read in pieces of `frames`; each Read names at most one damaged frame, through the count.
Decoded ReadLoop(ApeDecoder* d, int frames, int bytesPerFrame) {
    Decoded out;
    std::vector<uint8_t> buffer(static_cast<size_t>(frames) * static_cast<size_t>(bytesPerFrame));
    int count = ApeDecoderGetDamagedFrameCount(d);
    for (;;) {
        const int n = ApeDecoderRead(d, buffer.data(), frames);
        EXPECT_GE(n, 0) << AudiodecErrorText(n);
        if (n <= 0) {
            break;
        }
        EXPECT_LE(n, frames);
        const int now = ApeDecoderGetDamagedFrameCount(d);
        EXPECT_LE(now - count, 1) << "one Read delivered the fill of two damaged frames";
        if (now != count) {
            out.damaged.push_back(ApeDecoderGetLastDamagedFrame(d));
            count = now;
        }
        out.pcm.insert(out.pcm.end(), buffer.begin(), buffer.begin() + n * bytesPerFrame);
    }
    return out;
}

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    return audiodec::test::ReadFileBytes(path.string());
}

enum class Input { Utf16Path, Utf8Path, Memory, SeekableIo, UnseekableIo };
const Input kInputs[] = {Input::Utf16Path, Input::Utf8Path, Input::Memory, Input::SeekableIo,
                         Input::UnseekableIo};

const char* Name(Input input) {
    switch (input) {
        case Input::Utf16Path:
            return "UTF-16 path";
        case Input::Utf8Path:
            return "UTF-8 path";
        case Input::Memory:
            return "memory";
        case Input::SeekableIo:
            return "seekable callbacks";
        case Input::UnseekableIo:
            return "unseekable callbacks";
    }
    return "";
}

// A handle opened on `path` through one kind of input; the memory and the stream stay alive with
// it, as the interface requires.
struct OpenedInput {
    ApeHandle h;
    std::vector<uint8_t> bytes;
    std::unique_ptr<HostStream> stream;
    bool ok = false;

    OpenedInput(Input input, const std::filesystem::path& path, int sampleFormat = 0) {
        EXPECT_EQ(ApeDecoderSetSampleFormat(h.get(), sampleFormat), 0);
        switch (input) {
            case Input::Utf16Path:
                ok = ApeDecoderSetup(h.get(), audiodec::test::ToU16(path.string()).c_str());
                break;
            case Input::Utf8Path:
                ok = ApeDecoderSetupUtf8(h.get(), path.string().c_str());
                break;
            case Input::Memory:
                bytes = FileBytes(path);
                ok = ApeDecoderSetupMemory(h.get(), bytes.data(), bytes.size());
                break;
            case Input::SeekableIo:
            case Input::UnseekableIo:
                // A pipe hands out odd pieces, never what was asked for.
                stream = std::make_unique<HostStream>(FileBytes(path), input == Input::SeekableIo,
                                                      input == Input::SeekableIo ? SIZE_MAX : 1531);
                ok = ApeDecoderSetupIo(h.get(), stream->Io(), stream->User());
                break;
        }
    }
};

// The classic host's way in: the UTF-16 path.
bool OpenClassic(ApeDecoder* d, const std::filesystem::path& path) {
    return ApeDecoderSetup(d, audiodec::test::ToU16(path.string()).c_str());
}

int BlockAlign(ApeDecoder* d) {
    return ApeDecoderGetInfo(d, AUDIODEC_INFO_BLOCK_ALIGN);
}

// Runs `body` for every file with the classic loop's decode of it as the reference.
void ForEachFile(const std::function<void(const std::filesystem::path& path, ApeDecoder* classic,
                                          const Decoded& reference, int align)>& body) {
    for (const std::filesystem::path& path : EveryFile()) {
        SCOPED_TRACE(path.string());
        ApeHandle classic;
        ASSERT_TRUE(OpenClassic(classic.get(), path));
        const Decoded reference = BlockLoop(classic.get());
        body(path, classic.get(), reference, BlockAlign(classic.get()));
    }
}

// Bulk reads of any size give exactly the classic loop's bytes and name the same damaged frames
// in the same order; the total is exactly what is delivered. Damaged files are among them.
TEST(ApeHostInterface, ReadGivesTheBlockLoopsBytesAndDamagedFrames) {
    int damagedFiles = 0;
    ForEachFile(
        [&](const std::filesystem::path& path, ApeDecoder*, const Decoded& reference, int align) {
            damagedFiles += reference.damaged.empty() ? 0 : 1;
            for (const int frames : {1, 777, 4096, 1 << 20}) {
                SCOPED_TRACE(frames);
                OpenedInput in(Input::Utf16Path, path);
                ASSERT_TRUE(in.ok);
                const int64_t total = ApeDecoderGetTotalFrames(in.h.get());
                const Decoded got = ReadLoop(in.h.get(), frames, align);
                EXPECT_TRUE(got.pcm == reference.pcm);
                EXPECT_EQ(got.damaged, reference.damaged);
                EXPECT_EQ(total * align, static_cast<int64_t>(got.pcm.size()));
                EXPECT_EQ(ApeDecoderTellFrame(in.h.get()), total);
                EXPECT_EQ(ApeDecoderGetDamagedFrameCount(in.h.get()),
                          static_cast<int>(reference.damaged.size()));
            }
        });
    EXPECT_GE(damagedFiles, 3);
}

// Read and DecodeBlock share one position: mixing them gives the same bytes.
TEST(ApeHostInterface, ReadAndDecodeBlockShareOnePosition) {
    for (const char* name : {"v3990_l3000_s16_damaged.ape", "v3930_l2000_s16_frames.ape"}) {
        SCOPED_TRACE(name);
        const auto path = ApeFixture(name);
        ApeHandle classic;
        ASSERT_TRUE(OpenClassic(classic.get(), path));
        const Decoded reference = BlockLoop(classic.get());
        OpenedInput in(Input::Utf8Path, path);
        ASSERT_TRUE(in.ok);
        const int align = BlockAlign(in.h.get());
        std::vector<uint8_t> pcm;
        std::vector<uint8_t> buffer(static_cast<size_t>(5000 * align));
        const uint8_t* block = ApeDecoderGetBuffer(in.h.get());
        for (int round = 0;; ++round) {
            int bytes = 0;
            if (round % 2 == 0) {
                bytes = ApeDecoderRead(in.h.get(), buffer.data(), 3001 + round) * align;
                pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + bytes);
            } else {
                for (int i = 0; i < 999; ++i) {
                    const int n = ApeDecoderDecodeBlock(in.h.get());
                    if (n == 0) {
                        break;
                    }
                    pcm.insert(pcm.end(), block, block + align);
                    bytes += align;
                }
            }
            if (bytes == 0) {
                break;
            }
        }
        EXPECT_TRUE(pcm == reference.pcm);
    }
}

// Path (both encodings), memory, seekable and unseekable callbacks decode every file to the same
// frames. Only an unseekable stream lacks what needs seeking: the end tag, the trailer, seeks.
TEST(ApeHostInterface, EveryKindOfInputGivesTheSameFrames) {
    ForEachFile([](const std::filesystem::path& path, ApeDecoder* classic, const Decoded& reference,
                   int align) {
        for (const Input input : kInputs) {
            SCOPED_TRACE(Name(input));
            OpenedInput in(input, path);
            ASSERT_TRUE(in.ok) << AudiodecErrorText(ApeDecoderGetError(in.h.get()));
            EXPECT_EQ(ApeDecoderGetSampleRate(in.h.get()), ApeDecoderGetSampleRate(classic));
            EXPECT_EQ(ApeDecoderGetTotalFrames(in.h.get()), ApeDecoderGetTotalFrames(classic));
            const Decoded got = ReadLoop(in.h.get(), 4096, align);
            EXPECT_TRUE(got.pcm == reference.pcm);
            EXPECT_EQ(got.damaged, reference.damaged);
            if (input == Input::UnseekableIo) {
                EXPECT_EQ(ApeDecoderGetTag(in.h.get()), nullptr);
                EXPECT_EQ(ApeDecoderSeekFrame(in.h.get(), 0), AUDIODEC_E_UNSEEKABLE);
                EXPECT_EQ(ApeDecoderGetError(in.h.get()), AUDIODEC_E_UNSEEKABLE);
                EXPECT_EQ(ApeDecoderSeek(in.h.get(), 0), -1);
            } else {
                EXPECT_NE(ApeDecoderGetTag(in.h.get()), nullptr);
                EXPECT_EQ(ApeDecoderGetBitRate(in.h.get()), ApeDecoderGetBitRate(classic));
                ASSERT_EQ(ApeDecoderSeekFrame(in.h.get(), 0), 0);
                EXPECT_TRUE(ReadLoop(in.h.get(), 65536, align).pcm == reference.pcm);
            }
            // The stored WAV trailer comes back from every input that can reach it.
            std::vector<uint8_t> trailer(1 << 16);
            std::vector<uint8_t> expected(1 << 16);
            const int want = ApeDecoderGetWavTrailer(classic, expected.data(), 1 << 16);
            const int have = ApeDecoderGetWavTrailer(in.h.get(), trailer.data(), 1 << 16);
            if (input == Input::UnseekableIo && want > 0) {
                EXPECT_EQ(have, -1);
            } else {
                ASSERT_EQ(have, want);
                EXPECT_TRUE(std::equal(trailer.begin(), trailer.begin() + std::max(want, 0),
                                       expected.begin()));
            }
        }
    });
}

// After SeekFrame(k) the next frames are those a decode from the start delivers from k: at random
// targets, at frame boundaries and at both ends, in damaged files too.
TEST(ApeHostInterface, SeeksLandExactlyAnywhere) {
    const uint32_t seed = audiodec::test::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (const std::filesystem::path& path : EveryFile()) {
        SCOPED_TRACE(path.string());
        const bool memory = path.filename().string().size() % 2 == 0;
        OpenedInput in(memory ? Input::Memory : Input::SeekableIo, path);
        ASSERT_TRUE(in.ok);
        const int align = BlockAlign(in.h.get());
        const Decoded reference = ReadLoop(in.h.get(), 1 << 16, align);
        const int64_t total = ApeDecoderGetTotalFrames(in.h.get());
        const int64_t perFrame = ApeDecoderGetInfo(in.h.get(), AUDIODEC_INFO_BLOCKS_PER_FRAME);
        std::vector<int64_t> targets = {0, total, total - 1, perFrame - 1, perFrame, perFrame + 1};
        for (int i = 0; i < 8; ++i) {
            targets.push_back(static_cast<int64_t>(random() % static_cast<uint32_t>(total + 1)));
        }
        std::vector<uint8_t> buffer(static_cast<size_t>(3000 * align));
        for (const int64_t target : targets) {
            if (target < 0 || target > total) {
                continue;
            }
            SCOPED_TRACE("target " + std::to_string(target));
            ASSERT_EQ(ApeDecoderSeekFrame(in.h.get(), target), 0);
            EXPECT_EQ(ApeDecoderTellFrame(in.h.get()), target);
            const int64_t want = std::min<int64_t>(3000, total - target);
            int64_t got = 0;
            while (got < want) {
                const int n = ApeDecoderRead(in.h.get(), buffer.data() + got * align,
                                             static_cast<int>(want - got));
                ASSERT_GT(n, 0);
                got += n;
            }
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + want * align,
                                   reference.pcm.begin() + target * align));
            EXPECT_EQ(ApeDecoderTellFrame(in.h.get()), target + want);
        }
        EXPECT_EQ(ApeDecoderSeekFrame(in.h.get(), total + 1), AUDIODEC_E_ARGUMENT);
        EXPECT_EQ(ApeDecoderSeekFrame(in.h.get(), -1), AUDIODEC_E_ARGUMENT);
        ASSERT_EQ(ApeDecoderSeekFrame(in.h.get(), total), 0);
        EXPECT_EQ(ApeDecoderRead(in.h.get(), buffer.data(), 10), 0) << "positioned at the end";
    }
}

// The little-endian value of one output sample of `bytes` bytes.
int32_t IntegerSample(const uint8_t* p, int bits) {
    switch (bits) {
        case 8:
            return static_cast<int32_t>(p[0]) - 128;
        case 16:
            return static_cast<int16_t>(p[0] | (p[1] << 8));
        default:
            return static_cast<int32_t>(static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16))
                                        << 8) >>
                   8;
    }
}

// F32 is v / 2^(b-1) exactly and S32 is v << (32 - b), for Read and DecodeBlock alike.
TEST(ApeHostInterface, FloatAndShiftedOutputFollowTheRule) {
    for (const char* name :
         {"v3990_l2000_m8.ape", "v3990_l3000_s16_damaged.ape", "v3990_l4000_s16_extremes.ape",
          "v3990_l2000_s24_loud.ape", "v3945_l4000_s16.ape"}) {
        SCOPED_TRACE(name);
        const auto path = ApeFixture(name);
        OpenedInput plain(Input::Utf8Path, path);
        OpenedInput floats(Input::Utf8Path, path, AUDIODEC_SAMPLE_F32);
        OpenedInput shifted(Input::Memory, path, AUDIODEC_SAMPLE_S32);
        ASSERT_TRUE(plain.ok && floats.ok && shifted.ok);
        const int bits = ApeDecoderGetBitsPerSample(plain.h.get());
        const int channels = ApeDecoderGetChannels(plain.h.get());
        const Decoded reference = ReadLoop(plain.h.get(), 4096, BlockAlign(plain.h.get()));
        const Decoded f32 = ReadLoop(floats.h.get(), 4096, channels * 4);
        const Decoded s32 = ReadLoop(shifted.h.get(), 4096, channels * 4);
        const size_t samples = reference.pcm.size() / static_cast<size_t>(bits / 8);
        ASSERT_EQ(f32.pcm.size(), samples * 4);
        ASSERT_EQ(s32.pcm.size(), samples * 4);
        EXPECT_EQ(f32.damaged, reference.damaged);
        size_t wrong = 0;
        for (size_t i = 0; i < samples; ++i) {
            const int32_t v =
                IntegerSample(&reference.pcm[i * static_cast<size_t>(bits / 8)], bits);
            float f;
            std::memcpy(&f, &f32.pcm[i * 4], 4);
            int32_t s;
            std::memcpy(&s, &s32.pcm[i * 4], 4);
            const double exact = static_cast<double>(v) / static_cast<double>(1 << (bits - 1));
            if (static_cast<double>(f) != exact || f < -1.0f || f >= 1.0f ||
                s != static_cast<int32_t>(static_cast<uint32_t>(v) << (32 - bits))) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u);
        // The block loop in F32: one four-byte sample per channel per call, the same bytes.
        OpenedInput blocks(Input::Utf16Path, path, AUDIODEC_SAMPLE_F32);
        ASSERT_TRUE(blocks.ok);
        const int first = ApeDecoderDecodeBlock(blocks.h.get());
        EXPECT_TRUE(first == channels * 4 || first == -1) << first;  // -1: damage checked ahead
        ASSERT_EQ(ApeDecoderSeekFrame(blocks.h.get(), 0), 0);
        const Decoded loop = BlockLoop(blocks.h.get(), channels * 4);
        EXPECT_TRUE(loop.pcm == f32.pcm);
    }
}

// The calls around a good Setup: the order they must come in, their arguments, and a stream's
// seek.
TEST(ApeHostInterface, CallsOnAReadyHandleCheckTheirArguments) {
    const auto path = ApeFixture("v3990_l2000_s16.ape");
    ApeHandle h;
    EXPECT_EQ(ApeDecoderSetSampleFormat(h.get(), 3), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(ApeDecoderGetError(h.get()), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(ApeDecoderSetSampleFormat(h.get(), -1), AUDIODEC_E_ARGUMENT);
    ASSERT_TRUE(ApeDecoderSetupUtf8(h.get(), path.string().c_str()));
    EXPECT_EQ(ApeDecoderGetError(h.get()), AUDIODEC_E_ARGUMENT) << "a success does not clear it";
    EXPECT_EQ(ApeDecoderSetSampleFormat(h.get(), AUDIODEC_SAMPLE_F32), AUDIODEC_E_FAILED);
    EXPECT_EQ(ApeDecoderGetError(h.get()), AUDIODEC_E_FAILED);
    EXPECT_FALSE(ApeDecoderSetupUtf8(h.get(), path.string().c_str())) << "Setup is once per handle";
    EXPECT_EQ(ApeDecoderRead(h.get(), nullptr, 5), AUDIODEC_E_ARGUMENT);
    uint8_t pcm[16];
    EXPECT_EQ(ApeDecoderRead(h.get(), pcm, -1), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(ApeDecoderRead(h.get(), pcm, 0), 0);
    EXPECT_EQ(ApeDecoderTellFrame(h.get()), 0);
    EXPECT_EQ(ApeDecoderRead(h.get(), pcm, 4), 4);
    EXPECT_EQ(ApeDecoderTellFrame(h.get()), 4);
    EXPECT_EQ(ApeDecoderGetInfo(h.get(), AUDIODEC_INFO_POSITION_BLOCKS), 4);

    OpenedInput pipe(Input::UnseekableIo, path);
    ASSERT_TRUE(pipe.ok);
    EXPECT_EQ(ApeDecoderGetError(pipe.h.get()), 0);
    EXPECT_EQ(ApeDecoderSeekFrame(pipe.h.get(), 10), AUDIODEC_E_UNSEEKABLE);
    EXPECT_EQ(ApeDecoderGetError(pipe.h.get()), AUDIODEC_E_UNSEEKABLE);
    EXPECT_EQ(ApeDecoderGetInfo(pipe.h.get(), AUDIODEC_INFO_FILE_BYTES), -1) << "size unknown";
    EXPECT_EQ(ApeDecoderGetBitRate(pipe.h.get()), 0);
}

// A stream whose host read fails mid-way still ends: the frames it could not deliver become fill,
// Read comes to the end of the file, and the handle says why.
TEST(ApeHostInterface, AFailingStreamEndsWithFill) {
    const auto path = ApeFixture("v3990_l2000_s16_44k.ape");
    HostStream stream(FileBytes(path), false, 4096);
    stream.FailFrom(100000);
    ApeHandle h;
    ASSERT_TRUE(ApeDecoderSetupIo(h.get(), stream.Io(), stream.User()));
    const Decoded got = ReadLoop(h.get(), 4096, BlockAlign(h.get()));
    EXPECT_EQ(static_cast<int64_t>(got.pcm.size()),
              ApeDecoderGetTotalFrames(h.get()) * BlockAlign(h.get()));
    EXPECT_FALSE(got.damaged.empty());
    EXPECT_EQ(ApeDecoderGetError(h.get()), AUDIODEC_E_IO);
}

}  // namespace
