// The encoder in bounded memory: a long WAV stream piped in (far more than the limit) is encoded
// with no allocation over a few megabytes and a peak resident size under 64 MB, to a file and to
// standard output, and every frame of the result checks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "CliShell.h"
#include "support/fault/FaultInjection.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::FaultPlan;
using audiodec::test::ReadText;
using audiodec::test::ShellQuote;
using audiodec::test::ToolLine;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Measured {
    int status = -1;
    long peakKb = 0;
};

// Runs the shell command line with a generated 16-bit stereo WAV stream of dataBytes on its
// standard input; the peak resident size is the command's own (it execs the tool).
Measured RunOnGeneratedStream(const std::string& line, uint64_t dataBytes) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[0], 0);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[0]);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    Bytes header = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                    ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1,
                    2,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    const auto data = static_cast<uint32_t>(dataBytes);
    std::memcpy(header.data() + 40, &data, 4);
    const uint32_t riff = data + 36;
    std::memcpy(header.data() + 4, &riff, 4);
    bool open =
        write(pipeFds[1], header.data(), header.size()) == static_cast<ssize_t>(header.size());
    std::vector<int16_t> chunk(1 << 19);
    uint32_t noise = 12345;
    int32_t ramp = 0;
    for (uint64_t sent = 0; open && sent < dataBytes;) {
        for (size_t i = 0; i < chunk.size(); i += 2) {
            noise = noise * 1664525u + 1013904223u;
            ramp = (ramp + 97) & 0x3FFF;
            chunk[i] = static_cast<int16_t>(ramp - 0x2000 + static_cast<int32_t>(noise >> 22));
            chunk[i + 1] = static_cast<int16_t>((noise >> 16) & 0x3FF);
        }
        const size_t bytes =
            static_cast<size_t>(std::min<uint64_t>(chunk.size() * 2, dataBytes - sent));
        open = write(pipeFds[1], chunk.data(), bytes) == static_cast<ssize_t>(bytes);
        sent += bytes;
    }
    close(pipeFds[1]);
    std::signal(SIGPIPE, previous);
    Measured measured;
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) {
        measured.status = WEXITSTATUS(status);
    }
    measured.peakKb = usage.ru_maxrss;
    return measured;
}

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
