// A run ended by a signal in the middle of writing: SIGINT, SIGTERM, SIGHUP and SIGPIPE remove
// this run's unfinished files and end the tool by that same signal (a shell's 130, 143, 129,
// 141), and an old output stays byte for byte. Where the file system has O_TMPFILE an
// unfinished output has no name at all, so that even SIGKILL leaves nothing; the fault shim
// refusing O_TMPFILE (EOPNOTSUPP) gives the named temporary files of other file systems.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "CliShell.h"
#include "support/SignalWav.h"
#include "support/TempDir.h"
#include "support/fault/FaultInjection.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::FaultPlan;
using audiodec::test::FolderEntries;
using audiodec::test::ReadFileBytes;
using audiodec::test::ReadText;
using audiodec::test::ShellQuote;
using audiodec::test::SynthesizedWav;
using audiodec::test::ToolLine;
using audiodec::test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(60);
// What is held back of each input, so that the tool waits for it in the middle of its output.
constexpr size_t kHeldBack = size_t{256} << 10;

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? real : path;
}

// The tool started through the shell (for the fault shim's variables), its standard input a
// pipe the test writes at its own pace, standard output thrown away.
class RunningTool {
  public:
    RunningTool(const std::string& line, const std::string& errors) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[0], STDIN_FILENO);
            dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
            dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
            // As a shell starts a command: every signal at its default, none blocked.
            for (const int caught : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
                std::signal(caught, SIG_DFL);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        feed_ = fds[1];
        fcntl(feed_, F_SETFL, O_NONBLOCK);
    }
    ~RunningTool() {
        if (feed_ >= 0) {
            close(feed_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    int StandardInput() const { return feed_; }

    // Writes the first count bytes into fd (non-blocking) as fast as the tool takes them.
    static bool Feed(int fd, const Bytes& bytes, size_t count) {
        const auto deadline = Clock::now() + kPatience;
        for (size_t done = 0; done < count;) {
            const ssize_t put = write(fd, bytes.data() + done, count - done);
            if (put > 0) {
                done += static_cast<size_t>(put);
                continue;
            }
            if (put < 0 && errno != EAGAIN) {
                return false;
            }
            pollfd wait{fd, POLLOUT, 0};
            poll(&wait, 1, 100);
            if (Clock::now() > deadline) {
                return false;
            }
        }
        return true;
    }

    // Opens a FIFO the tool reads, once the tool has it open.
    static int OpenFifo(const std::string& path) {
        const auto deadline = Clock::now() + kPatience;
        for (;;) {
            const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0 || errno != ENXIO || Clock::now() > deadline) {
                return fd;
            }
            usleep(2000);
        }
    }

    // Waits until the tool holds count files open in folder: the outputs it is writing.
    bool AwaitOpenFiles(const std::string& folder, size_t count) const {
        const std::string prefix = RealPath(folder) + "/";
        const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
        for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
            size_t open = 0;
            for (const std::string& fd : FolderEntries(fds)) {
                char target[PATH_MAX];
                const ssize_t length =
                    readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
                if (length > 0 &&
                    std::string(target, static_cast<size_t>(length)).rfind(prefix, 0) == 0) {
                    ++open;
                }
            }
            if (open >= count) {
                return true;
            }
            usleep(2000);
        }
        return false;
    }

    // Sends the signal and waits for the end: a shell's status, 128 + N for signal N. Under
    // ThreadSanitizer a signal is taken only once the blocking read it came in returns: after a
    // grace period the tool's inputs are closed (fds too, then set to -1).
    int SignalAndWait(int signal, std::vector<int>* fds = nullptr) {
        kill(pid_, signal);
        int status = 0;
        pid_t ended = 0;
        for (const auto grace = Clock::now() + std::chrono::seconds(5);
             (ended = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < grace;) {
            usleep(2000);
        }
        if (ended == 0) {
            close(feed_);
            feed_ = -1;
            for (size_t i = 0; fds != nullptr && i < fds->size(); ++i) {
                close((*fds)[i]);
                (*fds)[i] = -1;
            }
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }

  private:
    pid_t pid_ = -1;
    int feed_ = -1;
};

struct Ending {
    int signal;
    int status;
};
const Ending kCaught[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGPIPE, 141}};

class CliSignalTest : public audiodec::test::CliFixture {
  protected:
    void SetUp() override {
        // A feed into a tool that died must fail, not end this test.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
        // More than the 2 MiB a pipe's format is told from.
        ape_ = ReadFileBytes(ApeOf("long.ape", 1000000, {}));
        ASSERT_GT(ape_.size(), (size_t{2} << 20) + 2 * kHeldBack);
        wav_ = SynthesizedWav(44100, 2, 600000, 7);
        const std::string text =
            "FILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"All\"\n    INDEX 01 00:00:00\n";
        WriteFileBytes(cue_, Bytes(text.begin(), text.end()));
    }
    void TearDown() override { std::signal(SIGPIPE, SIG_DFL); }

    // named: O_TMPFILE refused, as on a file system without it.
    static std::string Prefix(bool named, const std::string& folder) {
        if (!named) {
            return "";
        }
        FaultPlan plan;
        plan.rules = "open:1:" + std::to_string(EOPNOTSUPP);
        plan.folder = folder;
        return plan.Prefix();
    }

    std::string out_ = dir_.File("out");
    std::string cue_ = dir_.File("one.cue");
    Bytes ape_;
    Bytes wav_;
};

// Each command with an output of its own in the middle of writing it from standard input; an
// old output in its place with -f.
TEST_F(CliSignalTest, ASignalLeavesNothingButTheOldOutput) {
    struct Command {
        const char* name;
        std::vector<std::string> args;
        const Bytes* input;
        std::string old;  // the output the run would replace, in out_
        bool keepsName;   // a named temporary file stays while it is written
    };
    const std::string scratch = "TMPDIR=" + ShellQuote(out_) + " ";
    const Command commands[] = {
        {"decode", {"decode", "-q", "-f", "-", out_ + "/x.wav"}, &ape_, "x.wav", true},
        {"convert", {"convert", "-q", "-f", "-", out_ + "/x.flac"}, &ape_, "x.flac", true},
        {"split",
         {"split", "-q", "-f", "-", "--cue", cue_, "-o", out_},
         &ape_,
         "01 - All.wav",
         true},
        {"encode", {"encode", "-q", "-f", "-", out_ + "/x.ape"}, &wav_, "x.ape", true},
        // Standard output: the encoder's scratch file in TMPDIR, unnamed at once where named.
        {"encode to a pipe", {"encode", "-q", "-", "-"}, &wav_, "", false},
    };
    const Bytes old(5000, 'o');
    for (const bool named : {false, true}) {
        for (const Command& command : commands) {
            std::vector<Ending> endings(std::begin(kCaught), std::end(kCaught));
            if (!named) {
                endings.push_back({SIGKILL, 137});
            }
            for (const Ending& ending : endings) {
                SCOPED_TRACE(std::string(command.name) + (named ? ", named" : ", unnamed") +
                             ", signal " + std::to_string(ending.signal));
                if (!command.old.empty()) {
                    WriteFileBytes(out_ + "/" + command.old, old);
                }
                const std::vector<std::string> before = FolderEntries(out_);
                RunningTool tool(scratch + Prefix(named, out_) + "exec " + ToolLine(command.args),
                                 dir_.File("stderr"));
                ASSERT_TRUE(RunningTool::Feed(tool.StandardInput(), *command.input,
                                              command.input->size() - kHeldBack));
                ASSERT_TRUE(tool.AwaitOpenFiles(out_, 1)) << ReadText(dir_.File("stderr"));
                // The unfinished output has a name only where O_TMPFILE is refused.
                const std::vector<std::string> during = FolderEntries(out_);
                EXPECT_EQ(during.size(), before.size() + (named && command.keepsName ? 1 : 0));
                EXPECT_EQ(tool.SignalAndWait(ending.signal), ending.status);
                EXPECT_EQ(FolderEntries(out_), before);
                if (!command.old.empty()) {
                    EXPECT_TRUE(ReadFileBytes(out_ + "/" + command.old) == old);
                }
                EXPECT_EQ(ReadText(dir_.File("stderr")), "");
            }
        }
    }
}

// Two encodes at once (-j 2), each from a FIFO the test feeds: both unfinished outputs go.
TEST_F(CliSignalTest, EveryJobsOutputGoes) {
    const std::string inA = dir_.File("a.wav");
    const std::string inB = dir_.File("b.wav");
    ASSERT_EQ(mkfifo(inA.c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(inB.c_str(), 0644), 0);
    const Bytes old(3000, 'o');
    for (const bool named : {false, true}) {
        std::vector<Ending> endings(std::begin(kCaught), std::end(kCaught));
        if (!named) {
            endings.push_back({SIGKILL, 137});
        }
        for (const Ending& ending : endings) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + ", signal " +
                         std::to_string(ending.signal));
            WriteFileBytes(out_ + "/a.ape", old);
            const std::vector<std::string> before = FolderEntries(out_);
            // Named: the second job's O_TMPFILE is refused too, once the first has its file.
            FaultPlan plan;
            plan.rules =
                "open:1:" + std::to_string(EOPNOTSUPP) + ",open:3:" + std::to_string(EOPNOTSUPP);
            plan.folder = out_;
            RunningTool tool((named ? plan.Prefix() : "") + "exec " +
                                 ToolLine({"encode", "-q", "-f", "-j", "2", "-o", out_, inA, inB}),
                             dir_.File("stderr"));
            // Each input stays open to the end of the run: the encodes wait for the rest.
            struct Feeds {
                std::vector<int> fds;
                ~Feeds() {
                    for (const int fd : fds) {
                        if (fd >= 0) {
                            close(fd);
                        }
                    }
                }
            } feeds;
            for (const std::string& fifo : {inA, inB}) {
                feeds.fds.push_back(RunningTool::OpenFifo(fifo));
                ASSERT_GE(feeds.fds.back(), 0) << fifo;
                ASSERT_TRUE(RunningTool::Feed(feeds.fds.back(), wav_, wav_.size() - kHeldBack));
                ASSERT_TRUE(tool.AwaitOpenFiles(out_, feeds.fds.size()));
            }
            EXPECT_EQ(FolderEntries(out_).size(), before.size() + (named ? 2 : 0));
            EXPECT_EQ(tool.SignalAndWait(ending.signal, &feeds.fds), ending.status);
            EXPECT_EQ(FolderEntries(out_), before);
            EXPECT_TRUE(ReadFileBytes(out_ + "/a.ape") == old);
            EXPECT_EQ(ReadText(dir_.File("stderr")), "");
        }
    }
}

}  // namespace
