/*
 * Turns the command line into one call of a command's function, and that call's result into the
 * exit status. main wraps Run, which first prepares the standard descriptors and signal handling,
 * then answers the options that need no command, and then looks the first argument up in kCommands
 * and passes the remaining ones to the entry it finds. Help that was asked for goes to standard
 * output with the success status, while the usage text for an empty command line goes to standard
 * error with the usage status. Exceptions that leave a command are caught in main.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "commands/Commands.h"
#include "output/TemporaryFiles.h"

namespace {

using namespace audiodec::cli;

constexpr const char* kUsage =
    "usage: audiodec COMMAND ARGUMENTS (audiodec COMMAND --help for each command's options)\n"
    "\n"
    "  decode IN OUT.wav        decode an APE, Ogg Vorbis or MP3 file (recognised by content)\n"
    "  decode IN... -o DIR      to WAV files at its own rate and channels; an APE file made\n"
    "                           from a WAV file gives that file back byte for byte. - is\n"
    "                           standard input or output; --raw for bare PCM; --skip/--until\n"
    "                           for a part; -j N files at once, --threads N for one APE file\n"
    "  convert IN OUT.flac      to FLAC, with the tag, cover art and cue sheet carried over\n"
    "  split IN -o DIR          one file per track of a cue sheet (--cue FILE, or the file's\n"
    "                           embedded one), as WAV, FLAC or APE\n"
    "  info FILE... [--json]    format, sample rate, channels, bits, exact duration, bit rate,\n"
    "                           tags; for APE also version, level, frames and tag\n"
    "  verify FILE... [--md5]   decode every file and check its frames (APE CRCs, Ogg pages,\n"
    "                           MP3 frame CRCs); --md5 prints the decoded PCM's MD5\n"
    "  tag FILE...              list, get, set, delete, export or import the fields of APE\n"
    "                           files' tags (binary items and cover art too), or cut them off\n"
    "  encode IN OUT.ape        compress a WAV (RIFF, RF64, Wave64) or FLAC file, the FLAC\n"
    "  encode IN... -o DIR      file's tags carried over; - is standard input or output;\n"
    "                           -c 1000..5000, -j N files at once\n"
    "  --help, --version\n"
    "\n"
    "An existing output file is replaced only with -f (--force), and never by an unfinished one:\n"
    "outputs are written beside their name and renamed into place once complete; Ctrl-C leaves\n"
    "nothing behind. An output that is an input, or an existing file of a kind the command reads\n"
    "(two names are IN OUT: name a folder with -o DIR for many inputs), or the output of two\n"
    "inputs at once, is refused even with -f, before anything is written.\n"
    "\n"
    "exit status: 0 success, 1 damaged frames or stream data, 2 wrong command line (also an\n"
    "output refused, or one that exists without -f), 3 no such file, 4 not a file of a format\n"
    "the command takes, 5 cannot write, 6 the decoder or encoder refused the file, 7 no such tag\n"
    "field, 8 out of memory or another failure inside the tool. With many files the status is\n"
    "the highest any file got.\n";

struct Command {
    const char* name;
    int (*run)(const Arguments&);
    const char* help;
};

// Names are matched exactly, and the help text here is printed by Run, so the functions are not
// called for it. kUsage is a separate text that does not follow from this table: a new command
// needs an entry in both.
const Command kCommands[] = {
    {"decode", RunDecode, kDecodeHelp}, {"convert", RunConvert, kConvertHelp},
    {"split", RunSplit, kSplitHelp},    {"info", RunInfo, kInfoHelp},
    {"verify", RunVerify, kVerifyHelp}, {"tag", RunTag, kTagHelp},
    {"encode", RunEncode, kEncodeHelp},
};

// A descriptor 0, 1 or 2 closed at the start would go to the next file opened, which the tool's
// messages would then be written into: /dev/null holds each such number, open for the other
// direction, so that using it still fails as on a closed one.
void HoldStandardDescriptors() {
    // Rising order matters: open returns the lowest free number, so once the lower ones are held,
    // /dev/null lands on fd itself. The dup2 below covers the case where it does not, for example
    // when holding a lower number failed.
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD only reads the descriptor's flags, so the probe changes nothing on one that is
        // open.
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int held = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
    }
}

int Run(int argc, char** argv) {
    // Has to come before anything here opens a file, or that file could be given number 0, 1 or 2.
    HoldStandardDescriptors();
    TemporaryFiles::CatchSignals();
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (name == "--version") {
        std::printf("audiodec %s\n", AUDIODEC_VERSION);
        return kExitOk;
    }
    for (const Command& command : kCommands) {
        if (name != command.name) {
            continue;
        }
        // argc is at least 2 here, so with no further arguments this is an empty list and not a
        // range past the end of argv.
        const Arguments args(argv + 2, argv + argc);
        // Help is looked for before the command sees its arguments, so it is printed even when the
        // others are wrong.
        for (const std::string& arg : args) {
            // What follows "--" is not searched: "decode -- --help" reaches RunDecode, with the
            // "--" still in its list.
            if (arg == "--") {
                break;
            }
            if (arg == "--help" || arg == "-h") {
                std::fputs(command.help, stdout);
                return kExitOk;
            }
        }
        return command.run(args);
    }
    return UsageError("unknown command " + name);
}

}  // namespace

// Whatever a command throws ends it with one line and its own status, never an abort; unwinding
// also removes an unfinished output.
int main(int argc, char** argv) {
    // bad_alloc derives from std::exception, so its handler must stand first to be chosen. Its
    // message is a fixed string, which needs no formatting when memory has run out.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("audiodec: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "audiodec: %s\n", error.what());
    } catch (...) {
        std::fputs("audiodec: unexpected failure\n", stderr);
    }
    // Reached only from a handler, since a normal end returns Run's status inside the try.
    return audiodec::cli::kExitInternal;
}
