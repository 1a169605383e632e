#pragma once

#include <string>

namespace audiodec::cli {

// How the tool reports: its exit statuses, and the lines on standard error and output.

// Exit statuses of the tool; each failure kind has its own.
enum ExitCode : int {
    kExitOk = 0,
    kExitDamaged = 1,        // damaged frames or stream errors were found
    kExitUsage = 2,          // the command line is wrong
    kExitNoSuchFile = 3,     // an input file is missing or unreadable
    kExitUnknownFormat = 4,  // not an APE, Ogg Vorbis or MP3 file (or not one the command takes)
    kExitWriteFailed = 5,    // an output file or the tag could not be written
    kExitFailed = 6,         // the decoder or encoder refused the file
    kExitNoSuchField = 7,    // tag --get or --delete named a field the tag does not have
    kExitInternal = 8,       // out of memory, or another failure inside the tool
};

// Prints "audiodec: FILE: reason" on standard error and returns code.
int Fail(int code, const std::string& file, const std::string& reason);
// The reason the latest Fail on this thread gave, for a result that repeats it (info --json).
const std::string& LatestFailure();
// The same line for a warning that changes no status.
void Warn(const std::string& file, const std::string& reason);
// Prints "audiodec: message" and a pointer to --help on standard error; returns kExitUsage.
int UsageError(const std::string& message);
// One line of a command's result on standard output (verify's "ok" lines, checksums).
void PrintResult(const std::string& line);
// The worse of two statuses: the higher one (the statuses rise with how much went wrong, from
// damage that was still decoded, 1, to a failure inside the tool, 8).
int Worse(int a, int b);

// Text for an errno value, lower case as in the tool's other messages ("no such file").
std::string SystemReason(int error);

}  // namespace audiodec::cli
