/*
 * Builds the tool's message lines and hands them to Progress::PrintLine, errors and warnings for
 * standard error and results for standard output. Fail also stores its reason per thread, where
 * LatestFailure finds it.
 */
#include "Messages.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "Progress.h"

namespace audiodec::cli {

namespace {

// Per thread: the batch commands work on several files at once.
thread_local std::string latestFailure;

}  // namespace

int Fail(int code, const std::string& file, const std::string& reason) {
    Progress::PrintLine(stderr, "audiodec: " + file + ": " + reason);
    try {
        latestFailure = reason;
    } catch (const std::bad_alloc&) {
        latestFailure.clear();  // the line above said it; a result does without
    }
    return code;
}

const std::string& LatestFailure() {
    // The reference is to this thread's own string, so the next Fail on the thread changes the
    // text behind it; copy it to keep it.
    return latestFailure;
}

void Warn(const std::string& file, const std::string& reason) {
    Progress::PrintLine(stderr, "audiodec: " + file + ": " + reason);
}

int UsageError(const std::string& message) {
    Progress::PrintLine(stderr, "audiodec: " + message + " (see audiodec --help)");
    return kExitUsage;
}

void PrintResult(const std::string& line) {
    Progress::PrintLine(stdout, line);
}

int Worse(int a, int b) {
    // Damage (1) in one file and a failed write (5) in another give 5.
    return std::max(a, b);
}

std::string SystemReason(int error) {
    if (error == ENOENT) {
        return "no such file";
    }
    std::string text = std::strerror(error);
    if (!text.empty()) {
        // "Permission denied" becomes "permission denied".
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

}  // namespace audiodec::cli
