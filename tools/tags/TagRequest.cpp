#include "tags/TagRequest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

#include "input/FdByteStream.h"
#include "tags/ApeTagFields.h"
#include "tags/MemoryTag.h"
#include "tags/TagLines.h"

namespace audiodec::cli {
namespace {

// Nothing larger fits in an APE tag.
constexpr size_t kMostTagBytes = static_cast<size_t>(kMostTagFieldBytes);

bool Usage(const std::string& message, int* exitCode) {
    *exitCode = UsageError("tag: " + message);
    return false;
}

bool KeyChecked(const std::string& name, int* exitCode) {
    if (IsApeKey(name)) {
        return true;
    }
    return Usage("\"" + name +
                     "\" is not an APE tag key (2 to 255 printable ASCII characters, not ID3, "
                     "TAG, OggS or MP+)",
                 exitCode);
}

// NAME=REST split at the first '='; false for no '=' or no name.
bool SplitAssignment(const std::string& text, std::string* name, std::string* rest) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    *name = text.substr(0, equals);
    *rest = text.substr(equals + 1);
    return true;
}

// A file (or standard input) that must fit in a tag, read whole; its size bounds the reading.
bool ReadSmallFile(const std::string& path, std::vector<uint8_t>* bytes, int* exitCode) {
    const std::string shown = path == "-" ? "standard input" : path;
    FdByteStream source;
    if (const int error = source.Open(path); error != 0) {
        *exitCode = Fail(kExitNoSuchFile, shown,
                         error == EISDIR ? "is a folder, not a file" : SystemReason(error));
        return false;
    }
    const int64_t size = source.Remaining();
    if (size > static_cast<int64_t>(kMostTagBytes)) {
        *exitCode = Fail(kExitFailed, shown, "larger than an APE tag can hold (16 MiB)");
        return false;
    }
    // A pipe is read up to one byte past what fits, to tell that it is too long.
    bytes->resize(size >= 0 ? static_cast<size_t>(size) : kMostTagBytes + 1);
    const int64_t got = source.ReadFully(bytes->data(), bytes->size());
    if (got < 0) {
        *exitCode = Fail(kExitNoSuchFile, shown, SystemReason(source.Error()));
        return false;
    }
    bytes->resize(static_cast<size_t>(got));
    if (bytes->size() > kMostTagBytes) {
        *exitCode = Fail(kExitFailed, shown, "larger than an APE tag can hold (16 MiB)");
        return false;
    }
    return true;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameKey(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A --set of a field an earlier --set sets adds a value to that one, wherever it stands, unless
// another edit of the field (--delete, --set-binary, --import) came between: the later --set
// then starts anew. Names are compared as the tag compares them (ASCII case ignored).
void AddText(std::vector<TagEdit>* edits, const std::string& name, const std::string& text,
             bool joins) {
    for (auto edit = edits->rbegin(); joins && edit != edits->rend(); ++edit) {
        if (!SameKey(edit->name, name)) {
            continue;
        }
        if (edit->kind == TagEdit::Kind::kSetText && edit->joinable) {
            edit->text += '\0';
            edit->text += text;
            return;
        }
        break;
    }
    edits->push_back({TagEdit::Kind::kSetText, name, text, {}, joins});
}

}  // namespace

bool IsCoverItem(const std::string& name) {
    return name.rfind("Cover Art (", 0) == 0;
}

bool ParseTagRequest(const Arguments& args, TagRequest* request, int* exitCode) {
    bool readsStandardInput = false;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            request->files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
            continue;
        }
        if (arg == "-f" || arg == "--force") {
            request->force = true;
            continue;
        }
        if (arg == "--remove") {
            request->remove = true;
            continue;
        }
        // --name VALUE or --name=VALUE.
        std::string value;
        if (const size_t equals = arg.find('='); equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return Usage("unknown option or missing value: " + arg, exitCode);
        }
        std::string name;
        std::string rest;
        if (arg == "--get") {
            request->gets.push_back(value);
        } else if (arg == "--delete") {
            request->edits.push_back({TagEdit::Kind::kDelete, value, {}, {}, false});
        } else if (arg == "--set") {
            if (!SplitAssignment(value, &name, &rest)) {
                return Usage("--set takes NAME=VALUE, not " + value, exitCode);
            }
            if (!KeyChecked(name, exitCode)) {
                return false;
            }
            if (rest.empty()) {
                std::string message = "--set " + name;
                message += "= gives no value; an APE field cannot be empty: use --delete ";
                message += name;
                message += " to remove it";
                return Usage(message, exitCode);
            }
            AddText(&request->edits, name, rest, true);
        } else if (arg == "--export") {
            request->exportTo = value;
        } else if (arg == "--export-binary" || arg == "--set-binary") {
            if (!SplitAssignment(value, &name, &rest) || rest.empty()) {
                return Usage(arg.append(" takes NAME=FILE, not ").append(value), exitCode);
            }
            if (arg == "--export-binary") {
                request->exportBinary.emplace_back(name, rest);
                continue;
            }
            if (!KeyChecked(name, exitCode)) {
                return false;
            }
            if (rest == "-" && std::exchange(readsStandardInput, true)) {
                return Usage("standard input can be read once only", exitCode);
            }
            std::vector<uint8_t> bytes;
            if (!ReadSmallFile(rest, &bytes, exitCode)) {
                return false;
            }
            if (IsCoverItem(name)) {
                const std::string file = rest == "-" ? "cover" : BaseName(rest);
                bytes.insert(bytes.begin(), file.c_str(),
                             file.c_str() + file.size() + 1);  // and its zero
            }
            if (bytes.empty()) {
                return Usage(rest + " is empty; an APE field cannot be empty", exitCode);
            }
            request->edits.push_back(
                {TagEdit::Kind::kSetBinary, name, {}, std::move(bytes), false});
        } else if (arg == "--import") {
            if (value == "-" && std::exchange(readsStandardInput, true)) {
                return Usage("standard input can be read once only", exitCode);
            }
            std::vector<uint8_t> bytes;
            if (!ReadSmallFile(value, &bytes, exitCode)) {
                return false;
            }
            std::vector<ImportedField> fields;
            std::string error;
            if (!ParseTagLines(std::string(bytes.begin(), bytes.end()), &fields, &error)) {
                return Usage((value == "-" ? "standard input" : value) + ", " + error, exitCode);
            }
            for (const ImportedField& field : fields) {
                if (!KeyChecked(field.name, exitCode)) {
                    return false;
                }
                AddText(&request->edits, field.name, field.value, false);
            }
        } else {
            return Usage("unknown option " + arg, exitCode);
        }
    }
    if (request->files.empty()) {
        return Usage("no APE file named", exitCode);
    }
    const bool edits = !request->edits.empty();
    if (static_cast<int>(request->Reads()) + static_cast<int>(edits) +
            static_cast<int>(request->remove) >
        1) {
        return Usage(
            "reading (--get, --export, --export-binary), editing (--set, --delete, --import, "
            "--set-binary) and --remove cannot be combined",
            exitCode);
    }
    if (request->files.size() > 1 &&
        (!request->exportTo.empty() || !request->exportBinary.empty())) {
        return Usage("--export and --export-binary take one APE file", exitCode);
    }
    for (const std::string& file : request->files) {
        if (file == "-") {
            return Usage("tags are edited in files; - (standard input) cannot be one", exitCode);
        }
    }
    return true;
}

}  // namespace audiodec::cli
