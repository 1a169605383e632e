#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "ape/encode/ApeEncoder.h"
#include "io/ErrorCodes.h"

namespace audiodec::cli {

int RunEncode(const Arguments& args) {
    ApeEncodeOptions options;  // level 2000, version 3990, the version's own frame size
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if ((arg == "-c" || arg == "--compression") && hasValue) {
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
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("encode: unknown option or missing value: " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        return UsageError("encode needs an input WAV file and an output APE file");
    }
    const std::string& input = files[0];
    const std::string& output = files[1];
    if (std::FILE* probe = std::fopen(input.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        return Fail(kExitNoSuchFile, input, SystemReason(errno));
    }
    std::FILE* existing = std::fopen(output.c_str(), "rb");
    const bool outputExisted = existing != nullptr;
    if (existing != nullptr) {
        std::fclose(existing);
    }
    std::string message;
    const int result = EncodeWavFile(input, output, options, &message);
    if (result == ERR_SUCCESS) {
        return kExitOk;
    }
    // A partial file that this run made is not left behind.
    if (!outputExisted) {
        std::remove(output.c_str());
    }
    if (result == ERR_WRITE_FAILED) {
        return Fail(kExitWriteFailed, output, message.empty() ? "cannot write the file" : message);
    }
    return Fail(kExitFailed, input, message.empty() ? "cannot be encoded" : message);
}

}  // namespace audiodec::cli
