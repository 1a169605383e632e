// A process killed while it saves a large tag (1 MB): between every two system calls of the
// save, and at random moments (inside the large writes too). After each kill the file is opened
// by every way a host or user opens one by path (the UTF-16 and UTF-8 Setups, the tool, the
// Python package), and each finds the old tag or the new one, the audio as it was, nothing
// beside the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ape/info/CAPEInfo.h"
#include "ape/tag/CAPETagStore.h"
#include "fault/TagFaultFixture.h"
#include "support/TempDir.h"

namespace {

using audiodec::CAPEInfo;
using namespace audiodec::test;

// Shared with the child: the calls it has begun, and the one to stop before (0: none).
struct Progress {
    std::atomic<int> calls;
    std::atomic<int> stopBefore;
    std::atomic<int> finished;
    std::atomic<int64_t> firstCallNs;  // when the save began, and ended (steady clock)
    std::atomic<int64_t> endNs;
    // One letter per call of the first save, in order (see SteppingFileSystem).
    char trace[128];
};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The real calls, each counted into the shared record first (and its letter traced: open,
// close, read, write, truncate, sync, fstat, stat by name, lock, unlink); the child stops itself
// (SIGSTOP) before the chosen one, for the parent to kill it there.
class SteppingFileSystem final : public audiodec::TagFileSystem {
  public:
    explicit SteppingFileSystem(Progress* progress) : progress_(progress) {}

    int Open(const char* path, int flags, mode_t mode) const override {
        Step('o');
        return TagFileSystem::Open(path, flags, mode);
    }
    int Close(int fd) const override {
        Step('c');
        return TagFileSystem::Close(fd);
    }
    ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) const override {
        Step('r');
        return TagFileSystem::PRead(fd, buffer, count, offset);
    }
    ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) const override {
        Step('w');
        return TagFileSystem::PWrite(fd, buffer, count, offset);
    }
    int FTruncate(int fd, off_t length) const override {
        Step('t');
        return TagFileSystem::FTruncate(fd, length);
    }
    int FSync(int fd) const override {
        Step('s');
        return TagFileSystem::FSync(fd);
    }
    int FStat(int fd, struct stat* info) const override {
        Step('f');
        return TagFileSystem::FStat(fd, info);
    }
    int Stat(const char* path, struct stat* info) const override {
        Step('n');
        return TagFileSystem::Stat(path, info);
    }
    int Flock(int fd, int operation) const override {
        Step('l');
        return TagFileSystem::Flock(fd, operation);
    }
    int Unlink(const char* path) const override {
        Step('u');
        return TagFileSystem::Unlink(path);
    }

  private:
    void Step(char letter) const {
        const int n = ++progress_->calls;
        if (n < static_cast<int>(sizeof progress_->trace)) {
            progress_->trace[n - 1] = letter;
        }
        if (n == 1) {
            progress_->firstCallNs = NowNs();
        }
        if (n == progress_->stopBefore.load()) {
            raise(SIGSTOP);
        }
    }
    Progress* progress_;
};

// The child: opens the file as the library does, sets the new fields and saves.
[[noreturn]] void SaveInChild(const std::string& path, const SaveCase& c, Progress* progress) {
    int error = -1;
    const std::u16string name = ToU16(path);
    CAPEInfo info(&error, name.c_str());
    CAPETagStore* store = info.Tag();
    if (error != 0 || store == nullptr) {
        _exit(2);
    }
    SetFields(*store, c.newFields);
    const SteppingFileSystem system(progress);
    store->SetFileSystemForTesting(&system);
    const int result = store->SaveToFile();
    progress->endNs = NowNs();
    progress->finished = 1;
    _exit(result == 0 ? 0 : 1);
}

std::vector<Opener> AvailableOpeners() {
    std::vector<Opener> openers;
    for (const Opener opener : kEveryOpener) {
        if (CanOpenWith(opener)) {
            openers.push_back(opener);
        } else {
            std::printf("  not opened by %s in this build\n", OpenerName(opener));
        }
    }
    return openers;
}

class TagSaveKill : public testing::Test {
  protected:
    void SetUp() override {
        void* shared = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        progress_ = new (shared) Progress{};
        audio_ = UntaggedApe();
        case_ = LargeTags(1 << 20);
    }
    void TearDown() override { munmap(progress_, sizeof(Progress)); }

    // One child saving over a fresh file, killed as `kill` decides; returns what the file holds
    // then, and in *reached the calls the child had begun.
    template <typename Kill>
    std::string Run(Kill kill, int stopBefore, int* reached, Opener opener = Opener::Utf16Setup) {
        TempDir dir;
        const std::string path = dir.File("song.ape");
        WriteFileBytes(path, Concat({audio_, ApeTag(case_.oldFields)}));
        progress_->calls = 0;
        progress_->finished = 0;
        progress_->firstCallNs = 0;
        progress_->endNs = 0;
        progress_->stopBefore = stopBefore;
        std::fill(std::begin(progress_->trace), std::end(progress_->trace), '\0');
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            SaveInChild(path, case_, progress_);
        }
        EXPECT_GT(child, 0);
        kill(child);
        int status = 0;
        waitpid(child, &status, 0);
        *reached = progress_->calls.load();
        return CheckOldOrNewOpenedBy(opener, path, audio_, case_);
    }

    Progress* progress_ = nullptr;
    std::vector<uint8_t> audio_;
    SaveCase case_;
};

// A save that grows the file and one that shrinks it (and so cuts it).
TEST_F(TagSaveKill, KilledBetweenAnyTwoCallsAndAtRandomMoments) {
    std::mt19937 random(12345);
    const std::vector<Opener> openers = AvailableOpeners();
    for (const bool shrinking : {false, true}) {
        SCOPED_TRACE(shrinking ? "shrinking" : "growing");
        case_ = LargeTags(1 << 20, shrinking);
        // A whole save first: how many calls it makes and how long it takes.
        int calls = 0;
        EXPECT_EQ(Run([](pid_t) {}, 0, &calls), "new");
        const int64_t tookUs = (progress_->endNs - progress_->firstCallNs) / 1000;
        const std::string trace(progress_->trace, static_cast<size_t>(std::min(calls, 127)));
        ASSERT_GT(calls, 5);

        // Stopped right before each call in turn, then killed there; opened each way.
        std::map<std::string, int> atStep;
        std::string firstNew;
        for (int step = 1; step <= calls; ++step) {
            for (const Opener opener : openers) {
                SCOPED_TRACE(std::string(OpenerName(opener)) + ", killed before call " +
                             std::to_string(step));
                int reached = 0;
                const std::string found = Run(
                    [](pid_t child) {
                        int status = 0;
                        waitpid(child, &status, WUNTRACED);
                        ::kill(child, SIGKILL);
                    },
                    step, &reached, opener);
                EXPECT_EQ(reached, step);
                ++atStep[found];
                if (found == "new" && firstNew.empty()) {
                    firstNew = std::to_string(step);
                }
            }
        }

        // Killed at random moments over the save's whole length, counted from its first call.
        const int64_t span = tookUs + tookUs / 10 + 1;
        Progress* progress = progress_;
        std::map<int, int> reachedCounts;
        std::map<std::string, int> atRandom;
        constexpr int kRandomRuns = 75;
        for (int i = 0; i < kRandomRuns; ++i) {
            const auto delay = std::chrono::microseconds(static_cast<int64_t>(random()) % span);
            int reached = 0;
            const Opener opener = openers[static_cast<size_t>(i) % openers.size()];
            SCOPED_TRACE(OpenerName(opener));
            const std::string found = Run(
                [delay, progress](pid_t child) {
                    // The child opens the file first; the clock starts with the save.
                    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (progress->calls.load() == 0 && progress->finished.load() == 0 &&
                           std::chrono::steady_clock::now() < giveUp) {
                        std::this_thread::yield();
                    }
                    std::this_thread::sleep_for(delay);
                    ::kill(child, SIGKILL);
                },
                0, &reached, opener);
            ++reachedCounts[reached];
            ++atRandom[found];
        }
        std::printf("  %s save: %d calls (%s), %lld us\n", shrinking ? "a shrinking" : "a growing",
                    calls, trace.c_str(), static_cast<long long>(tookUs));
        std::printf("  killed before each call: old %d, new %d (from call %s on)\n", atStep["old"],
                    atStep["new"], firstNew.c_str());
        std::printf("  killed at random: old %d, new %d; calls begun (count of runs):",
                    atRandom["old"], atRandom["new"]);
        for (const auto& [reached, count] : reachedCounts) {
            std::printf(" %d:%d", reached, count);
        }
        std::printf("\n");
        // Both outcomes occur: kills land before the journal is complete and after the new tag
        // is.
        EXPECT_GT(atStep["old"], 0);
        EXPECT_GT(atStep["new"], 0);
    }
}

}  // namespace
