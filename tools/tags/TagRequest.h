#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Options.h"

namespace audiodec::cli {

// One change to a tag, in the order the command line gives them.
struct TagEdit {
    enum class Kind { kSetText, kSetBinary, kDelete };
    Kind kind = Kind::kSetText;
    std::string name;
    std::string text;            // kSetText: zero-separated values
    std::vector<uint8_t> bytes;  // kSetBinary
    bool joinable = false;       // a --set: later --set of the field add values to it
};

// What `audiodec tag` was asked, checked before any file is touched: keys, values, and the
// files that --import and --set-binary read (read here, once, for every tagged file).
struct TagRequest {
    std::vector<std::string> files;
    // Reading: a listing when nothing else is asked.
    std::vector<std::string> gets;
    std::string exportTo;                                           // --export: "" none, "-"
    std::vector<std::pair<std::string, std::string>> exportBinary;  // (name, file)
    bool force = false;                                             // for export files
    // Editing, or cutting the tags off.
    std::vector<TagEdit> edits;
    bool remove = false;

    bool Reads() const { return !gets.empty() || !exportTo.empty() || !exportBinary.empty(); }
};

// The arguments after "tag". False, with the error line printed and *exitCode set (2 for a
// wrong command line, a bad key or value; 3 for a file to read that is missing; 6 for one larger
// than a tag holds).
bool ParseTagRequest(const Arguments& args, TagRequest* request, int* exitCode);

// The cover items ("Cover Art (Front)" ...) hold a file name, a zero byte and the image.
bool IsCoverItem(const std::string& name);

}  // namespace audiodec::cli
