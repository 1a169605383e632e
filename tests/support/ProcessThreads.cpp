#include "support/ProcessThreads.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace audiodec::test {

int ProcessThreads() {
    // ThreadSanitizer's runtime starts a thread of its own along with the program's first: one
    // started and joined first keeps that thread out of every difference of two counts.
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    int n = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

bool ProcessThreadsComeTo(int expected) {
    for (int i = 0; i < 200 && ProcessThreads() != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ProcessThreads() == expected;
}

}  // namespace audiodec::test
