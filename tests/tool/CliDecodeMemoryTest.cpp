// The decoder in bounded memory: a 20-minute APE file decoded and verified with the default
// threads (the library's, one per processor up to 8) keeps a peak resident size under 64 MB.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "CliFixture.h"
#include "CliMemory.h"
#include "CliShell.h"

namespace {

using audiodec::test::kSanitized;
using audiodec::test::Measured;
using audiodec::test::ReadText;
using audiodec::test::RunMeasured;
using audiodec::test::RunOnGeneratedStream;
using audiodec::test::ShellQuote;
using audiodec::test::ToolLine;

using CliDecodeMemoryTest = audiodec::test::CliFixture;

TEST_F(CliDecodeMemoryTest, ATwentyMinuteFileIsDecodedInBoundedMemory) {
    // 20 minutes of CD audio; less under the sanitizers, whose own memory makes the resident
    // size meaningless.
    const uint64_t dataBytes = kSanitized ? uint64_t{24} << 20 : uint64_t{1200} * 44100 * 4;
    const uint64_t frames = (dataBytes / 4 + 294911) / 294912;
    const std::string ape = dir_.File("long.ape");
    const std::string err = dir_.File("err");
    const Measured encoded = RunOnGeneratedStream(
        "exec " + ToolLine({"encode", "-c", "1000", "-", ape}) + " 2>" + ShellQuote(err),
        dataBytes);
    ASSERT_EQ(encoded.status, 0) << ReadText(err);
    const struct {
        const char* name;
        std::string line;
    } runs[] = {
        {"decode", ToolLine({"decode", "-q", ape, "-"}) + " >/dev/null"},
        {"verify", ToolLine({"verify", "-q", "--md5", ape}) + " >/dev/null"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const Measured measured = RunMeasured("exec " + run.line + " 2>" + ShellQuote(err));
        EXPECT_EQ(measured.status, 0) << ReadText(err);
        if (!kSanitized) {
            EXPECT_LT(measured.peakKb, 64 * 1024)
                << "peak resident size " << measured.peakKb << " kB";
        }
    }
    const auto verified = Audiodec({"verify", ape});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find(std::to_string(frames) + " frames checked"), std::string::npos)
        << verified.out;
}

}  // namespace
