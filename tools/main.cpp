#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "Commands.h"

namespace {

constexpr const char* kUsage =
    "usage: audiodec COMMAND ARGUMENTS\n"
    "\n"
    "  decode IN OUT.wav [-q] [-f]\n"
    "                           decode an APE, Ogg Vorbis or MP3 file (recognised by content)\n"
    "                           to a WAV file; an APE file made from a WAV file gives that file\n"
    "                           back byte for byte. OUT - writes raw PCM to standard output.\n"
    "                           -q: no progress bar.\n"
    "  info FILE [--json]       format, sample rate, channels, bits, duration, bit rate; for APE\n"
    "                           also version, level, frames and tag. Ogg and MP3 durations are\n"
    "                           the PCM the library delivers, counted.\n"
    "  tag FILE                 list the fields of an APE file's tag (NAME=VALUE lines)\n"
    "      [--get NAME]         print one field\n"
    "      [--set NAME=VALUE]   set a field (repeatable) and save the tag\n"
    "      [--delete NAME]      delete a field (repeatable) and save the tag\n"
    "      [--remove]           cut the APE and ID3v1 tags off the file\n"
    "  verify FILE... [-q]      decode every frame of APE files and check its CRC\n"
    "  encode IN.wav OUT.ape [-f]\n"
    "                           compress a WAV file (OUT - writes it to standard output)\n"
    "      [-c 1000..5000]      compression level (default 2000)\n"
    "      [--file-version N]   3930 to 3999 (default 3990)\n"
    "      [--blocks-per-frame N] (default: the version's own, 294912 for 3950 and later)\n"
    "  --help, --version\n"
    "\n"
    "An existing output file is replaced only with -f (--force), and never by an unfinished one:\n"
    "outputs are written beside their name and renamed into place once complete. An output that\n"
    "is the input is refused.\n"
    "\n"
    "exit status: 0 success, 1 damaged frames or stream data, 2 wrong command line (also an\n"
    "output that is the input, or exists without -f), 3 no such file, 4 not a file of a format\n"
    "the command takes, 5 cannot write, 6 the decoder or encoder refused the file, 7 no such tag\n"
    "field, 8 out of memory or another failure inside the tool\n"
    "\n"
    "AUDIODEC_SIMD=plain|sse2|avx2|neon forces the APE filters' vector form (the output is the "
    "same)\n";

int Run(int argc, char** argv) {
    using namespace audiodec::cli;
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("audiodec %s\n", AUDIODEC_VERSION);
        return kExitOk;
    }
    const Arguments args(argv + 2, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(command == "tag"      ? kTagHelp
                       : command == "encode" ? kEncodeHelp
                                             : kUsage,
                       stdout);
            return kExitOk;
        }
    }
    if (command == "decode") {
        return RunDecode(args);
    }
    if (command == "info") {
        return RunInfo(args);
    }
    if (command == "tag") {
        return RunTag(args);
    }
    if (command == "verify") {
        return RunVerify(args);
    }
    if (command == "encode") {
        return RunEncode(args);
    }
    return UsageError("unknown command " + command);
}

}  // namespace

// Whatever a command throws ends it with one line and its own status, never an abort; unwinding
// also removes an unfinished output.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("audiodec: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "audiodec: %s\n", error.what());
    } catch (...) {
        std::fputs("audiodec: unexpected failure\n", stderr);
    }
    return audiodec::cli::kExitInternal;
}
