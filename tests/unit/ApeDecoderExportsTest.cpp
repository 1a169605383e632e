#if AUDIODEC_HAVE_ENCODER

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/ApeFixtures.h"
#include "support/TempDir.h"
#include "support/encoded/EncodedApe.h"

namespace audiodec {
namespace {

using test::MakeApe;
using test::MakePcm;
using test::Signal;
using test::TempDir;

struct Handle {
    ApeDecoder* d = ApeDecoderNew();
    ~Handle() { ApeDecoderDelete(d); }
};

std::vector<uint8_t> DecodeAll(ApeDecoder* d, int* failures = nullptr) {
    std::vector<uint8_t> out;
    const uint8_t* buffer = ApeDecoderGetBuffer(d);
    const int block = ApeDecoderGetChannels(d) * ApeDecoderGetBitsPerSample(d) / 8;
    for (;;) {
        const int n = ApeDecoderDecodeBlock(d);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (failures != nullptr) {
                ++*failures;
            }
            out.insert(out.end(), buffer, buffer + block);
            continue;
        }
        EXPECT_EQ(n, block);
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

TEST(ApeDecoderExports, DecodeOneBlockPerCall) {
    TempDir dir;
    for (const auto& [bits, channels] : {std::pair{16, 2}, std::pair{8, 1}, std::pair{24, 2}}) {
        const auto pcm = MakePcm(Signal::kMixed, 9000, bits, channels, 3);
        ApeEncodeOptions options;
        options.blocksPerFrame = 4000;
        const std::string path = dir.File(std::to_string(bits) + "bit.ape");
        test::WriteFileBytes(path, MakeApe(pcm, 8000, bits, channels, options));
        Handle h;
        ASSERT_TRUE(ApeDecoderSetup(h.d, test::ToU16(path).c_str()));
        EXPECT_EQ(ApeDecoderGetSampleRate(h.d), 8000);
        EXPECT_EQ(ApeDecoderGetChannels(h.d), channels);
        EXPECT_EQ(ApeDecoderGetBitsPerSample(h.d), bits);
        EXPECT_EQ(ApeDecoderGetLength(h.d), 1);  // 1125 ms
        EXPECT_EQ(ApeDecoderGetInfo(h.d, 1016), 9000);
        EXPECT_EQ(ApeDecoderGetInfo(h.d, 1008), 4000);
        EXPECT_EQ(ApeDecoderGetFrameInfo(h.d, 1029, 2), 1000);
        EXPECT_EQ(ApeDecoderGetInfo(h.d, 1027), -1) << "address-carrying ids are not numbers";
        EXPECT_EQ(DecodeAll(h.d), pcm);
        EXPECT_EQ(ApeDecoderDecodeBlock(h.d), 0) << "the end stays the end";
        // Seek back into the middle of a frame and decode on from there.
        ASSERT_EQ(ApeDecoderSeek(h.d, 4321), 0);
        const auto rest = DecodeAll(h.d);
        const size_t at = 4321u * static_cast<size_t>(bits / 8 * channels);
        ASSERT_EQ(rest.size(), pcm.size() - at);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), pcm.begin() + static_cast<long>(at)));
    }
}

TEST(ApeDecoderExports, LengthDropsFractionsOfASecond) {
    TempDir dir;
    for (const auto& [blocks, seconds] : {std::pair{999, 0}, std::pair{61500, 61}}) {
        const auto pcm = MakePcm(Signal::kTone, static_cast<size_t>(blocks), 16, 1, 1);
        const std::string path = dir.File("len.ape");
        test::WriteFileBytes(path, MakeApe(pcm, 1000, 16, 1));
        Handle h;
        ASSERT_TRUE(ApeDecoderSetup(h.d, test::ToU16(path).c_str()));
        EXPECT_EQ(ApeDecoderGetLength(h.d), seconds) << blocks;
    }
}

// Handles whose Setup failed or never ran, and second Setups, answer safely.
TEST(ApeDecoderExports, UnusableHandlesNeverCrash) {
    TempDir dir;
    Handle fresh;
    EXPECT_EQ(ApeDecoderGetBuffer(fresh.d), nullptr);
    EXPECT_EQ(ApeDecoderDecodeBlock(fresh.d), -1);
    EXPECT_EQ(ApeDecoderGetTag(fresh.d), nullptr);

    Handle missing;
    EXPECT_FALSE(ApeDecoderSetup(missing.d, test::ToU16(dir.File("none.ape")).c_str()));
    EXPECT_EQ(ApeDecoderDecodeBlock(missing.d), -1);
    EXPECT_EQ(ApeDecoderGetLength(missing.d), 0);
    EXPECT_EQ(ApeDecoderGetBitRate(missing.d), 0);
    EXPECT_EQ(ApeDecoderGetSampleRate(missing.d), 0);
    EXPECT_EQ(ApeDecoderGetChannels(missing.d), 0);
    EXPECT_EQ(ApeDecoderGetTag(missing.d), nullptr);
    EXPECT_EQ(ApeDecoderSeek(missing.d, 0), -1);
    EXPECT_EQ(ApeDecoderGetBuffer(missing.d), nullptr);

    test::LegacyLayout old;
    old.fileVersion = 3920;
    const std::string oldPath = dir.File("old.ape");
    test::WriteFileBytes(oldPath, test::BuildLegacy(old));
    Handle refused;
    EXPECT_FALSE(ApeDecoderSetup(refused.d, test::ToU16(oldPath).c_str()));
    EXPECT_EQ(ApeDecoderDecodeBlock(refused.d), -1);

    const auto pcm = MakePcm(Signal::kNoise, 500, 16, 2, 4);
    const std::string good = dir.File("good.ape");
    test::WriteFileBytes(good, MakeApe(pcm, 44100, 16, 2));
    Handle twice;
    ASSERT_TRUE(ApeDecoderSetup(twice.d, test::ToU16(good).c_str()));
    const uint8_t* buffer = ApeDecoderGetBuffer(twice.d);
    EXPECT_FALSE(ApeDecoderSetup(twice.d, test::ToU16(oldPath).c_str()));
    EXPECT_EQ(ApeDecoderGetBuffer(twice.d), buffer) << "the first Setup stays in place";
    EXPECT_EQ(DecodeAll(twice.d), pcm);

    test::CurrentLayout badLevel;
    badLevel.compressionLevel = 1500;
    const std::string badPath = dir.File("level.ape");
    test::WriteFileBytes(badPath, test::BuildCurrent(badLevel));
    Handle level;
    ASSERT_TRUE(ApeDecoderSetup(level.d, test::ToU16(badPath).c_str()));
    EXPECT_EQ(ApeDecoderDecodeBlock(level.d), -1);
    EXPECT_EQ(ApeDecoderDecodeBlock(level.d), -1);
    EXPECT_EQ(ApeDecoderSeek(level.d, 0), -1);

    ApeDecoderDelete(nullptr);
}

TEST(ApeDecoderExports, DamagedFrameFailsExactlyOneCall) {
    TempDir dir;
    const int bpf = 3000;
    const auto pcm = MakePcm(Signal::kNoise, 3 * bpf, 16, 2, 8);
    ApeEncodeOptions options;
    options.blocksPerFrame = bpf;
    auto file = MakeApe(pcm, 44100, 16, 2, options);
    const std::string path = dir.File("damaged.ape");
    test::WriteFileBytes(path, file);
    int offset1 = 0;
    int offset2 = 0;
    {
        Handle probe;
        ASSERT_TRUE(ApeDecoderSetup(probe.d, test::ToU16(path).c_str()));
        offset1 = ApeDecoderGetFrameInfo(probe.d, 1023, 1);
        offset2 = ApeDecoderGetFrameInfo(probe.d, 1023, 2);
    }
    file[static_cast<size_t>(offset1 + offset2) / 2] ^= 0xFF;
    test::WriteFileBytes(path, file);
    Handle h;
    ASSERT_TRUE(ApeDecoderSetup(h.d, test::ToU16(path).c_str()));
    EXPECT_EQ(ApeDecoderGetLastDamagedFrame(h.d), -1);
    int failures = 0;
    const auto got = DecodeAll(h.d, &failures);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(ApeDecoderGetLastDamagedFrame(h.d), 1);
    ASSERT_EQ(got.size(), pcm.size());
    const size_t frame = bpf * 4u;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + frame, pcm.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + frame, got.begin() + 2 * frame,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(got.begin() + 2 * frame, got.end(), pcm.begin() + 2 * frame));
}

TEST(ApeDecoderExports, WavHeaderAndTrailerRestoreTheOriginalFile) {
    TempDir dir;
    const auto pcm = MakePcm(Signal::kTone, 2000, 16, 2, 2);
    ApeEncodeOptions options;
    options.wavHeader = test::SampleWavHeader();
    options.wavTrailer = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    const std::string path = dir.File("stored.ape");
    test::WriteFileBytes(path, MakeApe(pcm, 44100, 16, 2, options));
    Handle h;
    ASSERT_TRUE(ApeDecoderSetup(h.d, test::ToU16(path).c_str()));
    std::vector<uint8_t> header(100);
    EXPECT_EQ(ApeDecoderGetWavHeader(h.d, header.data(), 10), -1);
    ASSERT_EQ(ApeDecoderGetWavHeader(h.d, header.data(), 100),
              static_cast<int>(options.wavHeader.size()));
    header.resize(options.wavHeader.size());
    EXPECT_EQ(header, options.wavHeader);
    std::vector<uint8_t> trailer(12);
    EXPECT_EQ(ApeDecoderGetWavTrailer(h.d, trailer.data(), 11), -1);
    ASSERT_EQ(ApeDecoderGetWavTrailer(h.d, trailer.data(), 12), 12);
    EXPECT_EQ(trailer, options.wavTrailer);

    // Without a stored header one is generated for the PCM.
    ApeEncodeOptions generated;
    generated.generateWavHeader = true;
    const std::string genPath = dir.File("generated.ape");
    test::WriteFileBytes(genPath, MakeApe(pcm, 44100, 16, 2, generated));
    Handle g;
    ASSERT_TRUE(ApeDecoderSetup(g.d, test::ToU16(genPath).c_str()));
    WaveFileHeader wav{};
    ASSERT_EQ(ApeDecoderGetWavHeader(g.d, reinterpret_cast<uint8_t*>(&wav), sizeof wav), 44);
    EXPECT_EQ(wav.dataSize, pcm.size());
    EXPECT_EQ(ApeDecoderGetWavTrailer(g.d, trailer.data(), 12), 0);
}

// Every vector form decodes the same file to the same PCM; a form the processor lacks falls back.
TEST(ApeDecoderExports, EveryForcedVectorFormGivesTheSamePcm) {
    TempDir dir;
    const auto pcm = MakePcm(Signal::kMixed, 6000, 16, 2, 6);
    ApeEncodeOptions options;
    options.compressionLevel = 5000;
    const std::string path = dir.File("forms.ape");
    test::WriteFileBytes(path, MakeApe(pcm, 44100, 16, 2, options));
    for (const char* form : {"plain", "sse2", "avx2", "avx512", "neon"}) {
        Handle h;
        const int level = ApeDecoderForceSimd(h.d, form);
        EXPECT_GE(level, 0) << form;
        ASSERT_TRUE(ApeDecoderSetup(h.d, test::ToU16(path).c_str()));
        EXPECT_EQ(ApeDecoderForceSimd(h.d, "plain"), -1) << "only before Setup";
        EXPECT_EQ(DecodeAll(h.d), pcm) << form;
    }
    Handle h;
    EXPECT_EQ(ApeDecoderForceSimd(h.d, "mmx"), -1);
    EXPECT_EQ(ApeDecoderForceSimd(h.d, nullptr), -1);
    EXPECT_EQ(ApeDecoderForceSimd(nullptr, "plain"), -1);
}

}  // namespace
}  // namespace audiodec

#endif
