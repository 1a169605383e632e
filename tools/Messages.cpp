#include "Messages.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Progress.h"
#include "io/TextConversion.h"
#include "output/SafeOutput.h"

namespace audiodec::cli {

int Fail(int code, const std::string& file, const std::string& reason) {
    Progress::PrintLine(stderr, "audiodec: " + file + ": " + reason);
    return code;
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
    return std::max(a, b);
}

bool ParseQuietAndFiles(const Arguments& args, const std::string& command, bool* quiet,
                        std::vector<std::string>* files, int* exitCode, bool* force) {
    *quiet = false;
    for (const std::string& arg : args) {
        if (arg == "-q" || arg == "--quiet") {
            *quiet = true;
        } else if (force != nullptr && (arg == "-f" || arg == "--force")) {
            *force = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *exitCode = UsageError(command + ": unknown option " + arg);
            return false;
        } else {
            files->push_back(arg);
        }
    }
    return true;
}

int OpenOutput(SafeOutput* out, const std::string& path, const std::vector<std::string>& inputs,
               bool force) {
    switch (out->Open(path, inputs, force)) {
        case SafeOutput::Refusal::None:
            return kExitOk;
        case SafeOutput::Refusal::IsAnInput:
        case SafeOutput::Refusal::Exists:
            return Fail(kExitUsage, path, out->Reason());
        case SafeOutput::Refusal::Failed:
            break;
    }
    return Fail(kExitWriteFailed, path, out->Reason());
}

bool ParseInt(const std::string& text, int low, int high, int* value) {
    if (text.empty() || text.size() > 10) {
        return false;
    }
    long long result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    if (result < low || result > high) {
        return false;
    }
    *value = static_cast<int>(result);
    return true;
}

std::u16string ToUtf16(const std::string& utf8) {
    std::u16string text;
    Utf8ToUtf16(utf8, &text, InvalidText::Replace);
    return text;
}

std::string ToUtf8(const std::u16string& text) {
    std::string utf8;
    Utf16ToUtf8(text, &utf8, InvalidText::Replace);
    return utf8;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    size_t end = bytes;
    // A character's continuation bytes are 10xxxxxx; it has three of them at the most.
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) >> 6) == 2;
         ++back) {
        --end;
    }
    return text.substr(0, end);
}

std::string SystemReason(int error) {
    if (error == ENOENT) {
        return "no such file";
    }
    std::string text = std::strerror(error);
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

}  // namespace audiodec::cli
