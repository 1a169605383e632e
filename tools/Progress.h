#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace audiodec::cli {

// The progress of a command on standard error, drawn only when that is a terminal: one line
// naming the file with a bar, or with several files at once (-j) one aggregate line with the
// files done and each running file's part. Safe to use from several threads.
class Progress {
  public:
    // files: how many the command works on in all.
    Progress(bool wanted, int files);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // A file starts; the returned slot names it in Update and Done.
    int Start(const std::string& name);
    // fraction in [0, 1], or negative when the length is not known (then seconds are shown).
    void Update(int slot, double fraction, double seconds);
    // The file is finished: it is drawn at 100 % once.
    void Done(int slot);
    // Ends the line (the last state stays visible).
    void Finish();

    // Prints one line on standard error (or out) without tearing the bar: used by every message
    // of the tool while a bar may be drawn.
    static void PrintLine(std::FILE* stream, const std::string& line);
    // Holds every line of the tool back while it lasts (standard error is briefly elsewhere).
    static std::unique_lock<std::mutex> HoldLines();

  private:
    struct Running {
        std::string name;
        double fraction = 0;
        double seconds = 0;
        bool active = false;
    };
    void DrawLocked(bool force);
    void ClearLocked();

    bool enabled_;
    int files_;
    int done_ = 0;
    bool drawn_ = false;
    size_t width_ = 80;
    std::vector<Running> running_;
    std::chrono::steady_clock::time_point last_;
    std::mutex mutex_;
};

}  // namespace audiodec::cli
