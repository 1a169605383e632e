/*
 * Runs a shell command in a forked child and reports its exit status and peak resident size, both
 * taken from wait4. One variant gives the child a pipe as standard input, and the parent writes a
 * WAV header and then samples made chunk by chunk, so the stream never exists whole in memory or
 * on disk. The write end has to be closed before the wait, or a child reading to the end of its
 * input would never finish.
 */
#include "CliMemory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <vector>

#include "CliFixture.h"

namespace audiodec::test {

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
    // Set after the fork, so the child keeps the earlier setting. When the child stops reading
    // early, write fails here and ends the loop instead of a signal killing the test process.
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
            // The ramp gives -8192 to 8191 and the noise adds 0 to 1023, so the sum, at most 9214,
            // fits in 16 bits.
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
    // A child ended by a signal leaves the status at -1.
    if (wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) {
        measured.status = WEXITSTATUS(status);
    }
    measured.peakKb = usage.ru_maxrss;
    return measured;
}

Measured RunMeasured(const std::string& line) {
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Measured measured;
    int status = 0;
    struct rusage usage {};
    // After a failed fork child is -1, which wait4 would take to mean any child.
    if (child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) {
        measured.status = WEXITSTATUS(status);
    }
    measured.peakKb = usage.ru_maxrss;
    return measured;
}

}  // namespace audiodec::test
