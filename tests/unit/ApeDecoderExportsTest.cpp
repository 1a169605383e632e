/*
 * Checks the exported APE decoder functions against files encoded from known PCM, and is compiled
 * only where the encoder is available. A test typically builds PCM, encodes it into a temporary
 * directory, sets up a handle on the file and compares what is decoded byte for byte. A vector
 * form has to be chosen before Setup, and decoding and seeking work only after a Setup that
 * succeeded. Other cases damage a frame or use files and handles that must be refused, and check
 * the exact error values.
 */
#if AUDIODEC_HAVE_ENCODER

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/ApeFixtures.h"
#include "support/DecoderHandle.h"
#include "support/TempDir.h"
#include "support/encoded/EncodedApe.h"

namespace audiodec {
namespace {

using test::ApeHandle;
using test::MakeApe;
using test::MakePcm;
using test::Signal;
using test::TempDir;

// Decodes from the current position to the end, one block a call. The loop ends only when a call
// returns 0, so the handle must be one that can reach its end. The buffer pointer is fetched once,
// as each call refills the same memory.
std::vector<uint8_t> DecodeAll(ApeDecoder* d, int* failures = nullptr) {
    std::vector<uint8_t> out;
    const uint8_t* buffer = ApeDecoderGetBuffer(d);
    // Bytes in one block over all channels: 16-bit stereo gives 2 * 16 / 8 = 4, and 24-bit stereo
    // gives 6.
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
            // A failed call still stands for one block, so the buffer's content is kept and later
            // PCM stays at its right offset.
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
        // 9000 blocks at 4000 a frame make frames of 4000, 4000 and 1000, so the last one is
        // short.
        options.blocksPerFrame = 4000;
        const std::string path = dir.File(std::to_string(bits) + "bit.ape");
        test::WriteFileBytes(path, MakeApe(pcm, 8000, bits, channels, options));
        ApeHandle h;
        ASSERT_TRUE(ApeDecoderSetup(h.get(), test::ToU16(path).c_str()));
        EXPECT_EQ(ApeDecoderGetSampleRate(h.get()), 8000);
        EXPECT_EQ(ApeDecoderGetChannels(h.get()), channels);
        EXPECT_EQ(ApeDecoderGetBitsPerSample(h.get()), bits);
        EXPECT_EQ(ApeDecoderGetLength(h.get()), 1);  // 1125 ms
        EXPECT_EQ(ApeDecoderGetInfo(h.get(), 1016), 9000);
        EXPECT_EQ(ApeDecoderGetInfo(h.get(), 1008), 4000);
        EXPECT_EQ(ApeDecoderGetFrameInfo(h.get(), 1029, 2), 1000);
        EXPECT_EQ(ApeDecoderGetInfo(h.get(), 1027), -1) << "address-carrying ids are not numbers";
        EXPECT_EQ(DecodeAll(h.get()), pcm);
        EXPECT_EQ(ApeDecoderDecodeBlock(h.get()), 0) << "the end stays the end";
        // Seek back into the middle of a frame and decode on from there.
        ASSERT_EQ(ApeDecoderSeek(h.get(), 4321), 0);
        const auto rest = DecodeAll(h.get());
        // The seek counts blocks and the vector bytes: for 16-bit stereo, 4321 * 4 = 17284.
        const size_t at = 4321u * static_cast<size_t>(bits / 8 * channels);
        // The sizes have to agree first, or the comparison below could read past the end of the
        // PCM.
        ASSERT_EQ(rest.size(), pcm.size() - at);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), pcm.begin() + static_cast<long>(at)));
    }
}

TEST(ApeDecoderExports, LengthDropsFractionsOfASecond) {
    TempDir dir;
    // At 1000 Hz a block is a millisecond, so the lengths are 0.999 and 61.5 seconds. Rounding
    // would give 1 and 62; dropping the fraction gives 0 and 61.
    for (const auto& [blocks, seconds] : {std::pair{999, 0}, std::pair{61500, 61}}) {
        const auto pcm = MakePcm(Signal::kTone, static_cast<size_t>(blocks), 16, 1, 1);
        const std::string path = dir.File("len.ape");
        test::WriteFileBytes(path, MakeApe(pcm, 1000, 16, 1));
        ApeHandle h;
        ASSERT_TRUE(ApeDecoderSetup(h.get(), test::ToU16(path).c_str()));
        EXPECT_EQ(ApeDecoderGetLength(h.get()), seconds) << blocks;
    }
}

// Handles whose Setup failed or never ran, and second Setups, answer safely.
TEST(ApeDecoderExports, UnusableHandlesNeverCrash) {
    TempDir dir;
    ApeHandle fresh;
    EXPECT_EQ(ApeDecoderGetBuffer(fresh.get()), nullptr);
    EXPECT_EQ(ApeDecoderDecodeBlock(fresh.get()), -1);
    EXPECT_EQ(ApeDecoderGetTag(fresh.get()), nullptr);

    // After a failed Setup the numeric getters answer 0 and the pointer getters null, while
    // decoding and seeking report -1. A caller can thus tell failure from the 0 that marks the
    // end.
    ApeHandle missing;
    EXPECT_FALSE(ApeDecoderSetup(missing.get(), test::ToU16(dir.File("none.ape")).c_str()));
    EXPECT_EQ(ApeDecoderDecodeBlock(missing.get()), -1);
    EXPECT_EQ(ApeDecoderGetLength(missing.get()), 0);
    EXPECT_EQ(ApeDecoderGetBitRate(missing.get()), 0);
    EXPECT_EQ(ApeDecoderGetSampleRate(missing.get()), 0);
    EXPECT_EQ(ApeDecoderGetChannels(missing.get()), 0);
    EXPECT_EQ(ApeDecoderGetTag(missing.get()), nullptr);
    EXPECT_EQ(ApeDecoderSeek(missing.get(), 0), -1);
    EXPECT_EQ(ApeDecoderGetBuffer(missing.get()), nullptr);

    // This file exists but its version is refused, and that already happens in Setup, not at the
    // first decode.
    test::LegacyLayout old;
    old.fileVersion = 3920;
    const std::string oldPath = dir.File("old.ape");
    test::WriteFileBytes(oldPath, test::BuildLegacy(old));
    ApeHandle refused;
    EXPECT_FALSE(ApeDecoderSetup(refused.get(), test::ToU16(oldPath).c_str()));
    EXPECT_EQ(ApeDecoderDecodeBlock(refused.get()), -1);

    const auto pcm = MakePcm(Signal::kNoise, 500, 16, 2, 4);
    const std::string good = dir.File("good.ape");
    test::WriteFileBytes(good, MakeApe(pcm, 44100, 16, 2));
    ApeHandle twice;
    ASSERT_TRUE(ApeDecoderSetup(twice.get(), test::ToU16(good).c_str()));
    // The pointer is kept to show that the second Setup neither frees nor replaces the buffer a
    // caller may be holding.
    const uint8_t* buffer = ApeDecoderGetBuffer(twice.get());
    EXPECT_FALSE(ApeDecoderSetup(twice.get(), test::ToU16(oldPath).c_str()));
    EXPECT_EQ(ApeDecoderGetBuffer(twice.get()), buffer) << "the first Setup stays in place";
    // The second call must not move the position or swap the file either: all of the first file's
    // PCM still comes out.
    EXPECT_EQ(DecodeAll(twice.get()), pcm);

    test::CurrentLayout badLevel;
    badLevel.compressionLevel = 1500;
    const std::string badPath = dir.File("level.ape");
    test::WriteFileBytes(badPath, test::BuildCurrent(badLevel));
    ApeHandle level;
    // Setup accepts the unknown level, and the failure shows only when decoding is tried. It then
    // repeats on each call and never turns into 0, which would look like a normal end.
    ASSERT_TRUE(ApeDecoderSetup(level.get(), test::ToU16(badPath).c_str()));
    EXPECT_EQ(ApeDecoderDecodeBlock(level.get()), -1);
    EXPECT_EQ(ApeDecoderDecodeBlock(level.get()), -1);
    EXPECT_EQ(ApeDecoderSeek(level.get(), 0), -1);

    // Deleting null has to be harmless, so callers need no check of their own.
    ApeDecoderDelete(nullptr);
}

TEST(ApeDecoderExports, DamagedFrameFailsExactlyOneCall) {
    TempDir dir;
    const int bpf = 3000;
    // Three full frames, so the damaged one has an intact neighbour on either side.
    const auto pcm = MakePcm(Signal::kNoise, 3 * bpf, 16, 2, 8);
    ApeEncodeOptions options;
    options.blocksPerFrame = bpf;
    auto file = MakeApe(pcm, 44100, 16, 2, options);
    const std::string path = dir.File("damaged.ape");
    test::WriteFileBytes(path, file);
    int offset1 = 0;
    int offset2 = 0;
    {
        // The probe only reads the frame offsets, and its scope closes the handle before the file
        // is written again.
        ApeHandle probe;
        ASSERT_TRUE(ApeDecoderSetup(probe.get(), test::ToU16(path).c_str()));
        offset1 = ApeDecoderGetFrameInfo(probe.get(), 1023, 1);
        offset2 = ApeDecoderGetFrameInfo(probe.get(), 1023, 2);
    }
    // Halfway between the starts of frames 1 and 2 is inside frame 1. With offsets 1000 and 9000,
    // for example, byte 5000 would be hit.
    file[static_cast<size_t>(offset1 + offset2) / 2] ^= 0xFF;
    test::WriteFileBytes(path, file);
    ApeHandle h;
    ASSERT_TRUE(ApeDecoderSetup(h.get(), test::ToU16(path).c_str()));
    // Nothing has been decoded yet, so no damage is known: -1 means none, as 0 is a valid frame.
    EXPECT_EQ(ApeDecoderGetLastDamagedFrame(h.get()), -1);
    int failures = 0;
    const auto got = DecodeAll(h.get(), &failures);
    // Only one call fails for the whole frame. Its other 2999 blocks are returned as ordinary
    // blocks of silence, which keeps the total size.
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(ApeDecoderGetLastDamagedFrame(h.get()), 1);
    ASSERT_EQ(got.size(), pcm.size());
    // 3000 blocks of 4 bytes make 12000 bytes a frame.
    const size_t frame = bpf * 4u;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + frame, pcm.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + frame, got.begin() + 2 * frame,
                            [](uint8_t b) { return b == 0; }));
    // Frame 2 comes out exact, so the damage does not carry over into the next frame.
    EXPECT_TRUE(std::equal(got.begin() + 2 * frame, got.end(), pcm.begin() + 2 * frame));
}

TEST(ApeDecoderExports, WavHeaderAndTrailerRestoreTheOriginalFile) {
    TempDir dir;
    const auto pcm = MakePcm(Signal::kTone, 2000, 16, 2, 2);
    ApeEncodeOptions options;
    options.wavHeader = test::SampleWavHeader();
    // A complete RIFF chunk: four bytes of name, the size 4 in little-endian order and four bytes
    // of data, 12 in all.
    options.wavTrailer = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    const std::string path = dir.File("stored.ape");
    test::WriteFileBytes(path, MakeApe(pcm, 44100, 16, 2, options));
    ApeHandle h;
    ASSERT_TRUE(ApeDecoderSetup(h.get(), test::ToU16(path).c_str()));
    std::vector<uint8_t> header(100);
    // A buffer that is too small gives -1 and not a shortened header; on success the result is the
    // number of bytes stored.
    EXPECT_EQ(ApeDecoderGetWavHeader(h.get(), header.data(), 10), -1);
    ASSERT_EQ(ApeDecoderGetWavHeader(h.get(), header.data(), 100),
              static_cast<int>(options.wavHeader.size()));
    header.resize(options.wavHeader.size());
    EXPECT_EQ(header, options.wavHeader);
    std::vector<uint8_t> trailer(12);
    // 11 is one byte short and is refused, and 12 fits exactly, which pins the limit from both
    // sides.
    EXPECT_EQ(ApeDecoderGetWavTrailer(h.get(), trailer.data(), 11), -1);
    ASSERT_EQ(ApeDecoderGetWavTrailer(h.get(), trailer.data(), 12), 12);
    EXPECT_EQ(trailer, options.wavTrailer);

    // Without a stored header one is generated for the PCM.
    ApeEncodeOptions generated;
    generated.generateWavHeader = true;
    const std::string genPath = dir.File("generated.ape");
    test::WriteFileBytes(genPath, MakeApe(pcm, 44100, 16, 2, generated));
    ApeHandle g;
    ASSERT_TRUE(ApeDecoderSetup(g.get(), test::ToU16(genPath).c_str()));
    WaveFileHeader wav{};
    ASSERT_EQ(ApeDecoderGetWavHeader(g.get(), reinterpret_cast<uint8_t*>(&wav), sizeof wav), 44);
    // The generated header has to state the real PCM size, here 2000 blocks * 4 bytes = 8000.
    EXPECT_EQ(wav.dataSize, pcm.size());
    // Having no trailer is not an error, so the result is 0, unlike the -1 for a small buffer.
    EXPECT_EQ(ApeDecoderGetWavTrailer(g.get(), trailer.data(), 12), 0);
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
        ApeHandle h;
        // Each of these names is accepted on any processor, so a result below 0 means a refused
        // request and not a form the machine lacks.
        const int level = ApeDecoderForceSimd(h.get(), form);
        EXPECT_GE(level, 0) << form;
        ASSERT_TRUE(ApeDecoderSetup(h.get(), test::ToU16(path).c_str()));
        // Once Setup has run the choice is fixed, even for a form that is always available.
        EXPECT_EQ(ApeDecoderForceSimd(h.get(), "plain"), -1) << "only before Setup";
        EXPECT_EQ(DecodeAll(h.get()), pcm) << form;
    }
    ApeHandle h;
    // An unknown name, a null name and a null handle are all answered with -1.
    EXPECT_EQ(ApeDecoderForceSimd(h.get(), "mmx"), -1);
    EXPECT_EQ(ApeDecoderForceSimd(h.get(), nullptr), -1);
    EXPECT_EQ(ApeDecoderForceSimd(nullptr, "plain"), -1);
}

}  // namespace
}  // namespace audiodec

#endif
