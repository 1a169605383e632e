#include "Progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace audiodec::cli {

Progress::Progress(bool wanted) : enabled_(wanted && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    Finish();
}

void Progress::Update(double fraction, double seconds) {
    // Looking at the clock for every APE block would cost more than the drawing saves.
    if (!enabled_ || (++calls_ & 255u) != 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) {
        return;
    }
    last_ = now;
    drawn_ = true;
    if (fraction < 0) {
        std::fprintf(stderr, "\r  %.1f s decoded", seconds);
    } else {
        constexpr int kWidth = 40;
        const int filled = static_cast<int>(fraction * kWidth);
        const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '.');
        std::fprintf(stderr, "\r  [%s] %3d%%", bar.c_str(), static_cast<int>(fraction * 100));
    }
    std::fflush(stderr);
}

void Progress::Finish() {
    if (drawn_) {
        std::fprintf(stderr, "\r%60s\r", "");
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace audiodec::cli
