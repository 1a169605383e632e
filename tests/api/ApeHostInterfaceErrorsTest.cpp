// The APE family's host interface when Setup fails or is misused: the error each failure leaves
// on its handle, and what a handle that is not set up answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audiodec.h"
#include "support/ApeFixtures.h"
#include "support/DecoderHandle.h"
#include "support/HostStream.h"
#include "support/TempDir.h"

namespace {

using audiodec::test::ApeHandle;
using audiodec::test::HostStream;
using audiodec::test::TempDir;

// Every failure leaves its own code on the handle, and it stays until the next failure.
TEST(ApeHostInterfaceErrors, EachFailureNamesItsCause) {
    TempDir dir;
    const std::string text = dir.File("notes.txt");
    // The file exists and can be read, so its case gets past the not-found error and fails on
    // content alone.
    audiodec::test::WriteFileBytes(text, std::vector<uint8_t>(5000, 'a'));
    audiodec::test::LegacyLayout old;
    // Version 3920 is expected to give AUDIODEC_E_UNSUPPORTED, not AUDIODEC_E_FORMAT: the file is
    // recognised as APE and then refused for its version.
    old.fileVersion = 3920;
    const std::string oldFile = dir.File("old.ape");
    audiodec::test::WriteFileBytes(oldFile, audiodec::test::BuildLegacy(old));
    audiodec::test::CurrentLayout contradicting;
    // The last frame may hold at most blocksPerFrame blocks, so one more makes two header fields
    // disagree, which is reported as damage and not as a foreign format.
    contradicting.lastFrameBlocks = contradicting.blocksPerFrame + 1;
    const std::string damaged = dir.File("damaged.ape");
    audiodec::test::WriteFileBytes(damaged, audiodec::test::BuildCurrent(contradicting));
    const std::vector<uint8_t> textBytes(3000, 'z');
    // The false makes the stream unseekable. Only one case may use it, because a second Setup
    // would start wherever the first stopped reading.
    HostStream textStream(textBytes, false);
    // Value initialisation leaves the callbacks null, so this tests a valid struct without a read
    // function, apart from the case that passes no struct.
    AudiodecIo noRead{};

    // The lambdas capture the locals above by reference, so those must outlive the loop. Size
    // decides what null memory means: with 0 bytes it is empty input and a format error, with 10
    // bytes it is a bad argument.
    const struct {
        const char* what;
        std::function<bool(ApeDecoder*)> setup;
        int error;
    } cases[] = {
        {"missing file",
         [&](ApeDecoder* d) { return ApeDecoderSetupUtf8(d, dir.File("none.ape").c_str()); },
         AUDIODEC_E_NOT_FOUND},
        {"missing file, UTF-16",
         [&](ApeDecoder* d) {
             return ApeDecoderSetup(d, audiodec::test::ToU16(dir.File("none.ape")).c_str());
         },
         AUDIODEC_E_NOT_FOUND},
        {"a text file", [&](ApeDecoder* d) { return ApeDecoderSetupUtf8(d, text.c_str()); },
         AUDIODEC_E_FORMAT},
        {"a folder", [&](ApeDecoder* d) { return ApeDecoderSetupUtf8(d, dir.Path().c_str()); },
         AUDIODEC_E_FORMAT},
        {"version 3920", [&](ApeDecoder* d) { return ApeDecoderSetupUtf8(d, oldFile.c_str()); },
         AUDIODEC_E_UNSUPPORTED},
        {"a header that contradicts itself",
         [&](ApeDecoder* d) { return ApeDecoderSetupUtf8(d, damaged.c_str()); },
         AUDIODEC_E_DAMAGED},
        {"text in memory",
         [&](ApeDecoder* d) {
             return ApeDecoderSetupMemory(d, textBytes.data(), textBytes.size());
         },
         AUDIODEC_E_FORMAT},
        {"no bytes at all", [](ApeDecoder* d) { return ApeDecoderSetupMemory(d, nullptr, 0); },
         AUDIODEC_E_FORMAT},
        {"text through a pipe",
         [&](ApeDecoder* d) { return ApeDecoderSetupIo(d, textStream.Io(), textStream.User()); },
         AUDIODEC_E_FORMAT},
        {"null path", [](ApeDecoder* d) { return ApeDecoderSetupUtf8(d, nullptr); },
         AUDIODEC_E_ARGUMENT},
        {"null UTF-16 path", [](ApeDecoder* d) { return ApeDecoderSetup(d, nullptr); },
         AUDIODEC_E_ARGUMENT},
        {"null memory", [](ApeDecoder* d) { return ApeDecoderSetupMemory(d, nullptr, 10); },
         AUDIODEC_E_ARGUMENT},
        {"null callbacks", [](ApeDecoder* d) { return ApeDecoderSetupIo(d, nullptr, nullptr); },
         AUDIODEC_E_ARGUMENT},
        {"no read callback", [&](ApeDecoder* d) { return ApeDecoderSetupIo(d, &noRead, nullptr); },
         AUDIODEC_E_ARGUMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh handle per case starts at error 0, so a code left by an earlier case cannot
        // satisfy the check.
        ApeHandle h;
        EXPECT_EQ(ApeDecoderGetError(h.get()), 0);
        EXPECT_FALSE(c.setup(h.get()));
        // Read the code before the calls below, since each refusal there replaces it with
        // AUDIODEC_E_FAILED.
        EXPECT_EQ(ApeDecoderGetError(h.get()), c.error)
            << AudiodecErrorText(ApeDecoderGetError(h.get()));
        // A handle that is not set up refuses everything and says so.
        uint8_t pcm[64];
        // The buffer and count are valid, so the missing Setup is the only reason to refuse.
        EXPECT_EQ(ApeDecoderRead(h.get(), pcm, 1), AUDIODEC_E_FAILED);
        EXPECT_EQ(ApeDecoderSeekFrame(h.get(), 0), AUDIODEC_E_FAILED);
        // The position and the total answer a plain -1; the reason is left to ApeDecoderGetError.
        EXPECT_EQ(ApeDecoderTellFrame(h.get()), -1);
        EXPECT_EQ(ApeDecoderGetTotalFrames(h.get()), -1);
        EXPECT_EQ(ApeDecoderGetDamagedFrameCount(h.get()), AUDIODEC_E_FAILED);
        EXPECT_EQ(ApeDecoderGetError(h.get()), AUDIODEC_E_FAILED);
    }
    // Without a handle there is nowhere to keep an error, so the return value must carry it.
    EXPECT_EQ(ApeDecoderGetError(nullptr), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(ApeDecoderRead(nullptr, nullptr, 1), AUDIODEC_E_ARGUMENT);
    EXPECT_EQ(ApeDecoderSeekFrame(nullptr, 0), AUDIODEC_E_ARGUMENT);
    // Format 0 is accepted on a real handle, so the null handle alone causes this error.
    EXPECT_EQ(ApeDecoderSetSampleFormat(nullptr, 0), AUDIODEC_E_ARGUMENT);
    // Setup returns a bool, so a null handle shows only as false, with no code to ask for.
    EXPECT_FALSE(ApeDecoderSetupMemory(nullptr, textBytes.data(), textBytes.size()));
}

}  // namespace
