#pragma once

#include <chrono>

namespace audiodec::cli {

// A one-line progress bar on standard error, drawn only when that is a terminal.
class Progress {
  public:
    explicit Progress(bool wanted);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // fraction in [0, 1], or negative when the total is not known (then seconds are shown).
    void Update(double fraction, double seconds);
    // Clears the line.
    void Finish();

  private:
    bool enabled_;
    bool drawn_ = false;
    unsigned calls_ = 0;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace audiodec::cli
