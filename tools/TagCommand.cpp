#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ApeSource.h"
#include "Commands.h"

namespace audiodec::cli {
namespace {

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The field's value as UTF-8; false when the tag has no such field.
bool ReadField(CAPETagStore* tag, const std::u16string& name, std::string* value) {
    // The value's size is not told in advance: grow the buffer until it fits.
    for (int capacity = 256; capacity <= (64 << 20); capacity *= 4) {
        std::vector<char> buffer(static_cast<size_t>(capacity));
        if (ApeDecoderGetTagField(nullptr, tag, name.c_str(), buffer.data(), capacity) == 1) {
            *value = buffer.data();
            return true;
        }
    }
    return false;
}

// One line per field; control characters would break the lines, so they are shown as '?'.
std::string Printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return text;
}

int ListFields(CAPETagStore* tag) {
    const int count = ApeDecoderTagGetFieldCount(tag);
    for (int i = 0; i < count; ++i) {
        char16_t name[256];
        if (ApeDecoderTagGetFieldName(tag, i, name, 256) < 0) {
            continue;
        }
        std::string value;
        ReadField(tag, name, &value);
        std::printf("%s=%s\n", Printable(ToUtf8(name)).c_str(), Printable(value).c_str());
    }
    return kExitOk;
}

}  // namespace

int RunTag(const Arguments& args) {
    std::string file;
    std::string get;
    bool remove = false;
    // Edits in the order given: (name, value); an empty value deletes.
    std::vector<std::pair<std::string, std::string>> edits;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--get" && hasValue) {
            get = args[++i];
        } else if (arg == "--set" && hasValue) {
            const std::string& assignment = args[++i];
            const size_t equals = assignment.find('=');
            if (equals == std::string::npos || equals == 0) {
                return UsageError("tag --set takes NAME=VALUE, not " + assignment);
            }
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
    if (static_cast<int>(!get.empty()) + static_cast<int>(!edits.empty()) +
            static_cast<int>(remove) >
        1) {
        return UsageError("tag: --get, --set/--delete and --remove cannot be combined");
    }

    Format format = Format::Unknown;
    std::string reason;
    if (!SniffFile(file, &format, &reason)) {
        return Fail(kExitNoSuchFile, file, reason);
    }
    if (format == Format::Unknown) {
        return Fail(kExitUnknownFormat, file, "not an APE, Ogg Vorbis or MP3 file");
    }
    if (format != Format::Ape) {
        return Fail(kExitUnknownFormat, file, "tags are read and written in APE files only");
    }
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
        if (!ReadField(tag, ToUtf16(get), &value)) {
            return Fail(kExitNoSuchField, file, "no field " + get);
        }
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
        return ListFields(tag);
    }
    for (const auto& [name, value] : edits) {
        const std::u16string wide = ToUtf16(name);
        std::string ignored;
        if (value.empty() && !ReadField(tag, wide, &ignored)) {
            return Fail(kExitNoSuchField, file, "no field " + name);
        }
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
