// The encoder in bounded memory: a long WAV stream piped in (far more than the limit) is encoded
// with no allocation over a few megabytes and a peak resident size under 64 MB, to a file and to
// standard output, and every frame of the result checks.
#include <gtest/gtest.h>

#include <string>

#include "CliFixture.h"
#include "CliMemory.h"
#include "CliShell.h"
#include "support/fault/FaultInjection.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::FaultPlan;
using audiodec::test::kSanitized;
using audiodec::test::Measured;
using audiodec::test::ReadText;
using audiodec::test::RunOnGeneratedStream;
using audiodec::test::ShellQuote;
using audiodec::test::ToolLine;

using CliEncodeMemoryTest = audiodec::test::CliFixture;

TEST_F(CliEncodeMemoryTest, ALongStreamIsEncodedInBoundedMemory) {
    // 128 MiB (13 minutes of CD audio), which the encoder once held two or three times over;
    // less under the sanitizers, whose own memory makes the resident size meaningless.
    const uint64_t dataBytes = kSanitized ? uint64_t{24} << 20 : uint64_t{128} << 20;
    const uint64_t frames = (dataBytes / 4 + 294911) / 294912;
    const std::string out = dir_.File("long.ape");
    const std::string piped = dir_.File("piped.ape");
    FaultPlan plan;
    if (audiodec::test::kShimSeesAllocations) {
        plan.allocOver = uint64_t{4} << 20;  // no allocation over 4 MB, whatever the length
    }
    const std::string err = dir_.File("err");
    for (const bool toStandardOutput : {false, true}) {
        SCOPED_TRACE(toStandardOutput ? "standard output" : "file");
        const std::string tool = toStandardOutput ? ToolLine({"encode", "-c", "1000", "-", "-"}) +
                                                        " >" + ShellQuote(piped)
                                                  : ToolLine({"encode", "-c", "1000", "-", out});
        const Measured run =
            RunOnGeneratedStream("TMPDIR=" + ShellQuote(dir_.Path()) + " " + plan.Prefix() +
                                     "exec " + tool + " 2>" + ShellQuote(err),
                                 dataBytes);
        ASSERT_EQ(run.status, 0) << ReadText(err);
        if (!kSanitized) {
            EXPECT_LT(run.peakKb, 64 * 1024) << "peak resident size " << run.peakKb << " kB";
        }
    }
    const auto verified = Audiodec({"verify", out});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find(std::to_string(frames) + " frames"), std::string::npos)
        << verified.out;
    EXPECT_TRUE(audiodec::test::ReadFileBytes(piped) == audiodec::test::ReadFileBytes(out))
        << "standard output got another file";
}

}  // namespace
