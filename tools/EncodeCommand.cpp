/*
 * Turns one WAV file into one APE file from the command line. The arguments become encoder options
 * and two file names, the output is opened, the input is read whole into memory and encoded there,
 * and the result is written and committed. A step that fails returns an exit status at once, so
 * Commit is reached only after a successful encode and write.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "Commands.h"
#include "SafeOutput.h"
#include "ape/encode/ApeEncoder.h"
#include "io/ErrorCodes.h"

namespace audiodec::cli {

const char* const kEncodeHelp =
    "usage: audiodec encode IN.wav OUT.ape [-f] [-c 1000..5000] [--file-version N]\n"
    "                       [--blocks-per-frame N]\n"
    "\n"
    "Compresses a WAV file into an APE file (OUT - writes it to standard output).\n";

namespace {

// The whole file; 0, or the errno value of the failure.
int ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    constexpr size_t kChunk = 1 << 20;
    int error = 0;
    for (;;) {
        const size_t used = bytes->size();
        // The buffer grows by a full chunk before each read and is cut back to what arrived, so a
        // short read leaves no gap of zero bytes before the next piece.
        bytes->resize(used + kChunk);
        const ssize_t got = ::read(fd, bytes->data() + used, kChunk);
        // An interrupted read delivered nothing. The extra chunk is dropped first, so the retry
        // starts at the same offset.
        if (got < 0 && errno == EINTR) {
            bytes->resize(used);
            continue;
        }
        bytes->resize(used + static_cast<size_t>(got > 0 ? got : 0));
        if (got <= 0) {
            // errno is saved before close, which may overwrite it. A count of 0 is the end of the
            // file, not an error.
            error = got < 0 ? errno : 0;
            break;
        }
    }
    ::close(fd);
    return error;
}

}  // namespace

int RunEncode(const Arguments& args) {
    ApeEncodeOptions options;  // level 2000, version 3990, the version's own frame size
    bool force = false;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option that ends the line without its value matches none of the value branches and
        // falls to the unknown-option error.
        const bool hasValue = i + 1 < args.size();
        if ((arg == "-c" || arg == "--compression") && hasValue) {
            // Both checks are needed: 2500 lies in the range but is no multiple of 1000. The ++i
            // consumes the value, so it is not taken for a file name.
            if (!ParseInt(args[++i], 1000, 5000, &options.compressionLevel) ||
                options.compressionLevel % 1000 != 0) {
                return UsageError("encode: -c takes 1000, 2000, 3000, 4000 or 5000");
            }
        } else if (arg == "--file-version" && hasValue) {
            if (!ParseInt(args[++i], 3930, 3999, &options.fileVersion)) {
                return UsageError("encode: --file-version takes 3930 to 3999");
            }
        } else if (arg == "--blocks-per-frame" && hasValue) {
            if (!ParseInt(args[++i], 1, 1 << 30, &options.blocksPerFrame)) {
                return UsageError("encode: --blocks-per-frame takes a positive number");
            }
        } else if (arg == "-f" || arg == "--force") {
            force = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("encode: unknown option or missing value: " + arg);
        } else {
            // A lone "-" is one character long, so it passes the test above and counts as a file
            // name.
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        return UsageError("encode needs an input WAV file and an output APE file (or -)");
    }
    const std::string& input = files[0];
    const std::string& output = files[1];
    // Tested before the output is opened, so a missing input ends the command without touching the
    // output.
    if (::access(input.c_str(), R_OK) != 0) {
        return Fail(kExitNoSuchFile, input, SystemReason(errno));
    }
    SafeOutput out;
    if (const int status = OpenOutput(&out, output, {input}, force); status != kExitOk) {
        return status;
    }
    std::vector<uint8_t> wav;
    if (const int error = ReadWholeFile(input, &wav); error != 0) {
        return Fail(kExitNoSuchFile, input, SystemReason(error));
    }
    std::vector<uint8_t> ape;
    std::string message;
    const int result = EncodeWav(wav, options, &ape, &message);
    if (result == ERR_OUT_OF_MEMORY) {
        return Fail(kExitInternal, input, "out of memory");
    }
    if (result != ERR_SUCCESS) {
        return Fail(kExitFailed, input, message.empty() ? "cannot be encoded" : message);
    }
    if (!out.Write(ape.data(), ape.size()) || !out.Commit()) {
        return Fail(kExitWriteFailed, output, out.Reason());
    }
    return kExitOk;
}

}  // namespace audiodec::cli
