/*
 * Draws one status line on standard error and keeps other messages from mixing with it. A file
 * holds a slot from Start to Done; Update stores its state there, and DrawLocked builds the whole
 * line anew from the slots. gLinesMutex guards the slots and every line printed, and the methods
 * ending in Locked expect the caller to hold it.
 */
#include "Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace audiodec::cli {
namespace {

// The bar being drawn, if any: messages clear it first. One lock orders every line.
std::mutex gLinesMutex;
// Set only by an enabled Progress and used under gLinesMutex.
Progress* gActive = nullptr;

std::string Bar(double fraction, int width) {
    const int filled = std::clamp(static_cast<int>(fraction * width), 0, width);
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(width - filled), '.') + "]";
}

std::string Percent(double fraction) {
    return std::to_string(std::clamp(static_cast<int>(fraction * 100), 0, 100)) + "%";
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Progress::Progress(bool wanted, int files)
    : enabled_(wanted && isatty(STDERR_FILENO) == 1), files_(std::max(1, files)) {
    if (enabled_) {
        winsize size{};
        // A narrower or unknown width keeps the default of 80, so width_ - 4 in DrawLocked cannot
        // wrap below zero.
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) {
            width_ = size.ws_col;
        }
        const std::lock_guard<std::mutex> lines(gLinesMutex);
        gActive = this;
    }
}

Progress::~Progress() {
    // Finish takes the lock itself, so it must run before the lock below: the mutex is not
    // recursive.
    Finish();
    const std::lock_guard<std::mutex> lines(gLinesMutex);
    if (gActive == this) {
        gActive = nullptr;
    }
}

int Progress::Start(const std::string& name) {
    const std::lock_guard<std::mutex> lines(gLinesMutex);
    // Slots of finished files are reused, so running_ grows only to the number of files active at
    // once.
    for (size_t i = 0; i < running_.size(); ++i) {
        if (!running_[i].active) {
            running_[i] = {BaseName(name), 0, 0, true};
            return static_cast<int>(i);
        }
    }
    running_.push_back({BaseName(name), 0, 0, true});
    return static_cast<int>(running_.size() - 1);
}

void Progress::Update(int slot, double fraction, double seconds) {
    if (!enabled_) {
        return;
    }
    const std::lock_guard<std::mutex> lines(gLinesMutex);
    running_[static_cast<size_t>(slot)].fraction = fraction;
    running_[static_cast<size_t>(slot)].seconds = seconds;
    DrawLocked(false);
}

void Progress::Done(int slot) {
    const std::lock_guard<std::mutex> lines(gLinesMutex);
    Running& file = running_[static_cast<size_t>(slot)];
    file.fraction = 1.0;
    ++done_;
    if (enabled_) {
        DrawLocked(true);
    }
    // Cleared after the draw, because DrawLocked skips inactive slots and the full bar would not
    // be shown.
    file.active = false;
}

void Progress::DrawLocked(bool force) {
    const auto now = std::chrono::steady_clock::now();
    // Unforced draws come at most about ten times a second; once the line is cleared or ended, the
    // next one is not held back.
    if (!force && drawn_ && now - last_ < std::chrono::milliseconds(100)) {
        return;
    }
    last_ = now;
    std::string line;
    if (files_ == 1) {
        for (const Running& file : running_) {
            if (!file.active) {
                continue;
            }
            line = "  " + file.name + " ";
            if (file.fraction < 0) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.1f s decoded", file.seconds);
                line += seconds;
            } else {
                line += Bar(file.fraction, 30) + " " + Percent(file.fraction);
            }
        }
    } else {
        double sum = done_;
        std::string names;
        for (const Running& file : running_) {
            // A file at 1.0 is left out because Done has already counted it in done_. With 4
            // files, one done and one at 0.5, sum is 1.5, which draws 7 of 20 cells and 37%.
            if (file.active && file.fraction < 1.0) {
                sum += std::max(0.0, file.fraction);
                names +=
                    "  " + file.name + " " + (file.fraction < 0 ? "?" : Percent(file.fraction));
            }
        }
        line = "  " + Bar(sum / files_, 20) + " " + Percent(sum / files_) + " " +
               std::to_string(done_) + "/" + std::to_string(files_) + " files" + names;
    }
    // At 80 columns, 79 bytes still fit and a longer line becomes 76 plus the dots, so that the
    // carriage return finds the start of the same row.
    if (line.size() > width_ - 1) {
        line.resize(width_ - 4);
        line += "...";
    }
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::ClearLocked() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
}

void Progress::Finish() {
    const std::lock_guard<std::mutex> lines(gLinesMutex);
    if (drawn_) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
        // Makes a second call, such as the destructor's, print nothing.
        drawn_ = false;
    }
}

void Progress::PrintLine(std::FILE* stream, const std::string& line) {
    const std::lock_guard<std::mutex> lines(gLinesMutex);
    Progress* active = gActive;
    if (active != nullptr) {
        active->ClearLocked();
    }
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    if (active != nullptr && active->enabled_) {
        active->DrawLocked(true);
    }
}

std::unique_lock<std::mutex> Progress::HoldLines() {
    // The holder must not call PrintLine, Start or Done on the same thread meanwhile: they take
    // the same lock and would wait for ever.
    return std::unique_lock<std::mutex>(gLinesMutex);
}

}  // namespace audiodec::cli
