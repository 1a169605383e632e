#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace audiodec::cli {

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

using Arguments = std::vector<std::string>;

// Prints "audiodec: FILE: reason" on standard error and returns code.
int Fail(int code, const std::string& file, const std::string& reason);
// The same line for a warning that changes no status.
void Warn(const std::string& file, const std::string& reason);
// Prints "audiodec: message" and a pointer to --help on standard error; returns kExitUsage.
int UsageError(const std::string& message);
// One line of a command's result on standard output (verify's "ok" lines, checksums).
void PrintResult(const std::string& line);
// The worse of two statuses: the higher one (the statuses rise with how much went wrong, from
// damage that was still decoded, 1, to a failure inside the tool, 8).
int Worse(int a, int b);

// The command lines of decode and verify: -q (or --quiet), -f (or --force) where force is given,
// and file names. False, with the usage error already reported in *exitCode, for any other
// option.
bool ParseQuietAndFiles(const Arguments& args, const std::string& command, bool* quiet,
                        std::vector<std::string>* files, int* exitCode, bool* force = nullptr);

class SafeOutput;
// Opens a command's output (force: -f); 0, or the exit status after the error line: a usage
// error for an output that is an input or exists without force, kExitWriteFailed otherwise.
int OpenOutput(SafeOutput* out, const std::string& path, const std::vector<std::string>& inputs,
               bool force);

// Whole decimal number in [low, high]; false otherwise.
bool ParseInt(const std::string& text, int low, int high, int* value);

// UTF-16 form of a UTF-8 string (the APE interface takes UTF-16 names), and back, through the
// library's converter (invalid input becomes U+FFFD).
std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(const std::u16string& text);

// The folder of a path ("." for a bare name) and the name in it.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

// At most bytes of text, cut where a UTF-8 character starts (never inside one).
std::string CutUtf8(const std::string& text, size_t bytes);

// Text for an errno value, lower case as in the tool's other messages ("no such file").
std::string SystemReason(int error);

}  // namespace audiodec::cli
