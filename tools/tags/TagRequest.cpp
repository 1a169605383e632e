/*
 * Turns the arguments after "tag" into a TagRequest, stopping at the first error with the exit
 * code set. ParseTagRequest hands them to a TagRequestParser, whose Parse loop sorts them into
 * files, switches and options with a value; Option passes values that need more work on to Set,
 * Binary and Import. Input files are read during this loop, so the edits hold finished values.
 * AddText merges repeated text edits, which makes the order of the edits list matter. Coherent
 * runs last, since it judges the arguments in combination.
 */
#include "tags/TagRequest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

#include "Paths.h"
#include "input/FdByteStream.h"
#include "tags/ApeTagFields.h"
#include "tags/MemoryTag.h"
#include "tags/TagLines.h"

namespace audiodec::cli {
namespace {

// Nothing larger fits in an APE tag.
constexpr size_t kMostTagBytes = static_cast<size_t>(kMostTagFieldBytes);

// The result is false in every case, so a caller can print the error, set the exit code and leave
// in one return statement.
bool Usage(const std::string& message, int* exitCode) {
    *exitCode = UsageError("tag: " + message);
    return false;
}

// Prints the error itself, so a caller that gets false just returns and adds no message of its
// own.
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
    // The rest may hold further '=' signs: "Comment=a=b" gives the name "Comment" and the rest
    // "a=b". An empty rest still counts as a split; the callers judge it.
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
    // A negative size means the length is not known beforehand, as with a pipe. It passes this
    // check, and the input is measured after reading instead.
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
    // Fewer bytes than asked for can arrive, above all from a pipe. Without this cut the unused
    // end of the buffer would stay in the value as zeros.
    bytes->resize(static_cast<size_t>(got));
    // Can be true for an input of unknown size alone: its buffer is one byte longer than the
    // limit, and filling it shows that the input is too long.
    if (bytes->size() > kMostTagBytes) {
        *exitCode = Fail(kExitFailed, shown, "larger than an APE tag can hold (16 MiB)");
        return false;
    }
    return true;
}

bool SameKey(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts keep bytes above 0x7F from reaching tolower as negative numbers, for which it is
    // undefined.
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
    // Searching backwards makes the latest edit of the field decide. --set Artist=A --set Title=T
    // --set Artist=B leaves two edits: Artist with "A", a zero byte and "B", then Title. With
    // --delete Artist before the last --set, the search stops at the delete and a new edit is
    // appended after it. When joins is false nothing is searched.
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

// The arguments after "tag", one by one, into a request.
class TagRequestParser {
  public:
    TagRequestParser(TagRequest* request, int* exitCode) : request_(request), exitCode_(exitCode) {}
    bool Parse(const Arguments& args);

  private:
    // An option that takes a value: --name VALUE or --name=VALUE.
    bool Option(const std::string& option, const std::string& value);
    bool Set(const std::string& value);
    bool Binary(const std::string& option, const std::string& value);
    bool Import(const std::string& file);
    // Standard input ("-") is read for one option at most.
    bool ReadsStandardInput(const std::string& file);
    // What the arguments ask, taken together.
    bool Coherent() const;
    // Can be const because it writes through exitCode_ and changes no member; Coherent relies on
    // that.
    bool Refuse(const std::string& message) const { return Usage(message, exitCode_); }

    TagRequest* request_;
    int* exitCode_;
    // Shared by --import and --set-binary, so "-" given once to each of them is refused as well.
    bool readsStandardInput_ = false;
};

bool TagRequestParser::Parse(const Arguments& args) {
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // A lone "-" and an empty argument count as file names, and so does everything after "--":
        // "-- --force" names a file called --force.
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            request_->files.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "-f" || arg == "--force") {
            request_->force = true;
        } else if (arg == "--remove") {
            request_->remove = true;
        } else if (const size_t equals = arg.find('='); equals != std::string::npos) {
            // The first '=' ends the option name, so --set=Artist=A=B becomes the option "--set"
            // with the value "Artist=A=B", which Set splits again into "Artist" and "A=B".
            if (!Option(arg.substr(0, equals), arg.substr(equals + 1))) {
                return false;
            }
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like, so "--export -"
            // works. Advancing i keeps the loop from reading it a second time as an option or a
            // file.
            if (!Option(arg, args[++i])) {
                return false;
            }
        } else {
            return Refuse("unknown option or missing value: " + arg);
        }
    }
    return Coherent();
}

bool TagRequestParser::Option(const std::string& option, const std::string& value) {
    if (option == "--get") {
        request_->gets.push_back(value);
        return true;
    }
    if (option == "--delete") {
        request_->edits.push_back({TagEdit::Kind::kDelete, value, {}, {}, false});
        return true;
    }
    if (option == "--export") {
        // A repeated --export replaces the earlier target, while --get and --export-binary collect
        // theirs in lists.
        request_->exportTo = value;
        return true;
    }
    if (option == "--set") {
        return Set(value);
    }
    if (option == "--export-binary" || option == "--set-binary") {
        return Binary(option, value);
    }
    if (option == "--import") {
        return Import(value);
    }
    return Refuse("unknown option " + option);
}

bool TagRequestParser::Set(const std::string& value) {
    std::string name;
    std::string rest;
    if (!SplitAssignment(value, &name, &rest)) {
        return Refuse("--set takes NAME=VALUE, not " + value);
    }
    if (!KeyChecked(name, exitCode_)) {
        return false;
    }
    if (rest.empty()) {
        return Refuse("--set " + name +
                      "= gives no value; an APE field cannot be empty: use --delete " + name +
                      " to remove it");
    }
    AddText(&request_->edits, name, rest, true);
    return true;
}

bool TagRequestParser::Binary(const std::string& option, const std::string& value) {
    std::string name;
    std::string file;
    if (!SplitAssignment(value, &name, &file) || file.empty()) {
        return Refuse(option + " takes NAME=FILE, not " + value);
    }
    // Here the file is a target to write later: nothing is read, and a "-" does not use up
    // standard input.
    if (option == "--export-binary") {
        request_->exportBinary.emplace_back(name, file);
        return true;
    }
    std::vector<uint8_t> bytes;
    // The order matters: the name is checked before anything is read, and standard input is
    // claimed before ReadSmallFile opens it.
    if (!KeyChecked(name, exitCode_) || !ReadsStandardInput(file) ||
        !ReadSmallFile(file, &bytes, exitCode_)) {
        return false;
    }
    if (IsCoverItem(name)) {
        const std::string shown = file == "-" ? "cover" : NameOf(file);
        // The size() + 1 takes in the terminator of c_str() as the separating zero byte. If shown
        // is "front.jpg", ten bytes go in front of the image.
        bytes.insert(bytes.begin(), shown.c_str(),
                     shown.c_str() + shown.size() + 1);  // and its zero
    }
    if (bytes.empty()) {
        return Refuse(file + " is empty; an APE field cannot be empty");
    }
    request_->edits.push_back({TagEdit::Kind::kSetBinary, name, {}, std::move(bytes), false});
    return true;
}

bool TagRequestParser::Import(const std::string& file) {
    std::vector<uint8_t> bytes;
    if (!ReadsStandardInput(file) || !ReadSmallFile(file, &bytes, exitCode_)) {
        return false;
    }
    std::vector<ImportedField> fields;
    std::string error;
    if (!ParseTagLines(std::string(bytes.begin(), bytes.end()), &fields, &error)) {
        return Refuse((file == "-" ? "standard input" : file) + ", " + error);
    }
    // The keys are checked before the first edit is added. all_of stops at the first bad one, so a
    // single error line is printed.
    const bool keys = std::ranges::all_of(
        fields, [this](const ImportedField& field) { return KeyChecked(field.name, exitCode_); });
    if (!keys) {
        return false;
    }
    for (const ImportedField& field : fields) {
        // Passing false keeps an imported field an edit of its own: it is not added to an earlier
        // --set.
        AddText(&request_->edits, field.name, field.value, false);
    }
    return true;
}

bool TagRequestParser::ReadsStandardInput(const std::string& file) {
    // std::exchange sets the flag and returns its former value: the first "-" finds false and
    // passes, the second finds true. The name is compared first, so ordinary paths leave the flag
    // alone.
    if (file == "-" && std::exchange(readsStandardInput_, true)) {
        return Refuse("standard input can be read once only");
    }
    return true;
}

bool TagRequestParser::Coherent() const {
    if (request_->files.empty()) {
        return Refuse("no APE file named");
    }
    // A kind of request counts once however many options ask for it: two --get give 1, while --get
    // with --remove gives 2 and is refused. A sum of 0 is valid and means a listing.
    const int asked = static_cast<int>(request_->Reads()) +
                      static_cast<int>(!request_->edits.empty()) +
                      static_cast<int>(request_->remove);
    if (asked > 1) {
        return Refuse(
            "reading (--get, --export, --export-binary), editing (--set, --delete, --import, "
            "--set-binary) and --remove cannot be combined");
    }
    if (request_->files.size() > 1 &&
        (!request_->exportTo.empty() || !request_->exportBinary.empty())) {
        return Refuse("--export and --export-binary take one APE file");
    }
    if (std::ranges::find(request_->files, "-") != request_->files.end()) {
        return Refuse("tags are edited in files; - (standard input) cannot be one");
    }
    return true;
}

}  // namespace

bool IsCoverItem(const std::string& name) {
    // rfind with start 0 can match at the very beginning and nowhere else, which makes this a
    // prefix test; what follows the bracket is not looked at.
    return name.rfind("Cover Art (", 0) == 0;
}

// The parser is new for each call, so its standard input flag starts out false. The request is
// filled as parsing goes on: after a false result it may hold part of the arguments and should not
// be carried out.
bool ParseTagRequest(const Arguments& args, TagRequest* request, int* exitCode) {
    TagRequestParser parser(request, exitCode);
    return parser.Parse(args);
}

}  // namespace audiodec::cli
