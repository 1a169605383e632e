/*
 * Carries out the tag command: it reads the arguments, checks that the file is an APE file, and
 * then does one of four things with its tag. These are printing one field, cutting the tags off,
 * applying a list of edits, or listing the fields when nothing else was asked for. Arguments are
 * checked in full before the file is touched. Edits go to the open tag one after another and a
 * single save follows the last, so an edit that fails returns before that save.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ApeSource.h"
#include "Commands.h"

namespace audiodec::cli {

const char* const kTagHelp =
    "usage: audiodec tag FILE [--get NAME | --set NAME=VALUE... | --delete NAME... | --remove]\n"
    "\n"
    "Lists, reads, sets or deletes the fields of an APE file's tag, or cuts the tags off.\n";

namespace {

// The field's value as UTF-8; false when the tag has no such field.
bool ReadField(CAPETagStore* tag, int64_t fileBytes, const std::u16string& name,
               std::string* value) {
    // The value's size is not told in advance: the buffer grows until it fits, up to what a
    // value in this file can be (8-bit text takes up to three bytes a character as UTF-8).
    const int64_t most = std::min<int64_t>(64 << 20, 3 * std::max<int64_t>(fileBytes, 0) + 1);
    // The call does not tell a missing field from a buffer that is too small, so a missing one
    // costs every size up to the cap.
    for (int64_t capacity = 256;; capacity *= 4) {
        const int size = static_cast<int>(std::min(capacity, most));
        std::vector<char> buffer(static_cast<size_t>(size));
        if (ApeDecoderGetTagField(nullptr, tag, name.c_str(), buffer.data(), size) == 1) {
            *value = buffer.data();
            return true;
        }
        if (size == most) {
            return false;
        }
    }
}

// One line per field; control characters would break the lines, so they are shown as '?'.
std::string Printable(std::string text) {
    for (char& c : text) {
        // The cast matters where char is signed: bytes of UTF-8 characters from 0x80 up would be
        // negative there and turn into '?'.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return text;
}

int ListFields(CAPETagStore* tag, int64_t fileBytes) {
    const int count = ApeDecoderTagGetFieldCount(tag);
    for (int i = 0; i < count; ++i) {
        char16_t name[256];
        if (ApeDecoderTagGetFieldName(tag, i, name, 256) < 0) {
            // A field whose name cannot be fetched is passed over, and the listing goes on.
            continue;
        }
        std::string value;
        // The result is not checked: a value that cannot be read stays empty and the line shows
        // just the name and '='.
        ReadField(tag, fileBytes, name, &value);
        std::printf("%s=%s\n", Printable(ToUtf8(name)).c_str(), Printable(value).c_str());
    }
    return kExitOk;
}

}  // namespace

// Returns the exit code of the command. The first failure ends it, and its message names the file
// or the argument at fault.
int RunTag(const Arguments& args) {
    std::string file;
    std::string get;
    bool remove = false;
    // Edits in the order given: (name, value); an empty value deletes.
    std::vector<std::pair<std::string, std::string>> edits;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option given last has no value, so it falls through to the branch for unknown
        // options, whose message covers both cases.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--get" && hasValue) {
            get = args[++i];
        } else if (arg == "--set" && hasValue) {
            const std::string& assignment = args[++i];
            const size_t equals = assignment.find('=');
            // The first '=' splits, so "Comment=a=b" sets Comment to "a=b". An empty name is
            // refused.
            if (equals == std::string::npos || equals == 0) {
                return UsageError("tag --set takes NAME=VALUE, not " + assignment);
            }
            // "NAME=" leaves an empty value, which makes it a deletion, the same as --delete NAME.
            edits.emplace_back(assignment.substr(0, equals), assignment.substr(equals + 1));
        } else if (arg == "--delete" && hasValue) {
            edits.emplace_back(args[++i], "");
        } else if (arg == "--remove") {
            remove = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("tag: unknown option or missing value: " + arg);
        } else if (file.empty()) {
            file = arg;
        } else {
            return UsageError("tag takes one file");
        }
    }
    if (file.empty()) {
        return UsageError("tag needs a file");
    }
    // Adds up how many of the three kinds of work were asked for. --set and --delete share one
    // list, so they can be mixed freely.
    if (static_cast<int>(!get.empty()) + static_cast<int>(!edits.empty()) +
            static_cast<int>(remove) >
        1) {
        return UsageError("tag: --get, --set/--delete and --remove cannot be combined");
    }

    Format format = Format::Unknown;
    if (const int status = RecogniseFile(file, &format); status != kExitOk) {
        return status;
    }
    if (format != Format::Ape) {
        return Fail(kExitUnknownFormat, file, "tags are read and written in APE files only");
    }
    std::string reason;
    // The source stays in scope to the end of the function, as the tag used below is reached
    // through it.
    const auto ape = ApeSource::Open(file, &reason);
    if (!ape) {
        return Fail(kExitFailed, file, reason);
    }
    CAPETagStore* tag = ape->Tag();
    if (tag == nullptr) {
        return Fail(kExitFailed, file, "the tag cannot be read");
    }

    if (!get.empty()) {
        std::string value;
        if (!ReadField(tag, ape->FileBytes(), ToUtf16(get), &value)) {
            return Fail(kExitNoSuchField, file, "no field " + get);
        }
        // Printed as it is, control characters included, unlike in the listing, where they would
        // break the lines.
        std::printf("%s\n", value.c_str());
        return kExitOk;
    }
    if (remove) {
        if (ApeDecoderTagRemove(tag) != 0) {
            return Fail(kExitWriteFailed, file,
                        "the tags cannot be cut off (a read-only file, or a tag reaching into "
                        "the audio)");
        }
        return kExitOk;
    }
    if (edits.empty()) {
        return ListFields(tag, ape->FileBytes());
    }
    for (const auto& [name, value] : edits) {
        const std::u16string wide = ToUtf16(name);
        std::string ignored;
        // Deleting needs the field to be there, so it is read first just to find out. One missing
        // name ends the command before the save.
        if (value.empty() && !ReadField(tag, ape->FileBytes(), wide, &ignored)) {
            return Fail(kExitNoSuchField, file, "no field " + name);
        }
        // A null value asks for deletion.
        if (ApeDecoderTagSetField(tag, wide.c_str(), value.empty() ? nullptr : value.c_str()) !=
            0) {
            return Fail(kExitFailed, file, "the field " + name + " cannot be changed (read-only)");
        }
    }
    if (ApeDecoderTagSave(tag) != 0) {
        return Fail(kExitWriteFailed, file,
                    "the tag cannot be saved (a read-only file, or a field name outside "
                    "printable ASCII)");
    }
    return kExitOk;
}

}  // namespace audiodec::cli
