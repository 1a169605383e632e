/*
 * Carries out the tag command in three stages: parse the arguments into one request, apply it to
 * each file in turn, then flush what was printed. A file whose tag opens goes down one of four
 * paths: removal, refusal of a damaged tag, editing, or reading. Reading prints fields or writes
 * them to export files, while editing changes the opened tag in memory and saves it at the end.
 * Failures become exit statuses that are merged through Worse, so one bad file or field does not
 * stop the remaining files.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "commands/Commands.h"
#include "output/SafeOutput.h"
#include "tags/TagEditor.h"
#include "tags/TagLines.h"
#include "tags/TagRequest.h"

namespace audiodec::cli {

const char* const kTagHelp =
    "usage: audiodec tag FILE... [--get NAME]... [--export FILE|-]\n"
    "                            [--export-binary NAME=FILE]...\n"
    "       audiodec tag FILE... [--set NAME=VALUE]... [--delete NAME]...\n"
    "                            [--import FILE|-] [--set-binary NAME=FILE]...\n"
    "       audiodec tag FILE... --remove [--force]\n"
    "\n"
    "Lists, reads and edits the APE tags of APE files. Several files take the same\n"
    "request each, as with metaflac; each line printed then begins with FILE:.\n"
    "\n"
    "  (nothing)               list the fields as NAME=VALUE lines: a multi-value field\n"
    "                          one line per value, a binary item as NAME=<binary N bytes>,\n"
    "                          a newline, carriage return or backslash as \\n, \\r, \\\\\n"
    "  --get NAME              the field's values alone, one per line, escaped the same way\n"
    "  --export FILE|-         every text field as such lines, into FILE or standard output\n"
    "  --export-binary NAME=FILE\n"
    "                          a binary item into FILE (of a \"Cover Art (...)\" item the\n"
    "                          image alone, without the file name before it)\n"
    "  --set NAME=VALUE        set a text field; repeated for one name: a multi-value field\n"
    "  --delete NAME           delete a field; one that is not there is left alone\n"
    "  --import FILE|-         set the fields of NAME=VALUE lines as --export writes them\n"
    "                          (a name on several lines: a multi-value field)\n"
    "  --set-binary NAME=FILE  set a binary item to FILE's bytes (a \"Cover Art (...)\" item\n"
    "                          to the file's name, a zero byte and the image)\n"
    "  --remove                cut the APE and ID3v1 tags off the files\n"
    "  -f, --force             replace an existing export file; with --remove, also cut\n"
    "                          a damaged tag (one that cannot be read whole, which is\n"
    "                          otherwise neither listed nor edited) from where its footer\n"
    "                          says it begins, never into the audio\n"
    "\n"
    "Edits are applied in order and saved once per file. A key is 2 to 255 printable\n"
    "ASCII characters, not ID3, TAG, OggS or MP+; any other, or an empty value, is a\n"
    "wrong command line and nothing is saved. Reading, editing and --remove do not mix.\n"
    "\n"
    "exit status: 0 done, 1 a damaged tag to read, 2 wrong command line, 3 no such\n"
    "file, 4 not an APE file, 5 the tag cannot be saved (the cause is named), 6 a field\n"
    "cannot be set or a damaged tag edited, 7 no such field; with several files the\n"
    "highest any file got.\n";

namespace {

// The NAME=VALUE lines of a field: one per value, escaped; a binary one by its size.
std::vector<std::string> FieldLines(const TagField& field) {
    // The raw bytes of a binary item stay out of the listing. A 3-byte item X becomes the single
    // line X=<binary 3 bytes>, which also means --get shows the size and not the content.
    if (field.binary) {
        return {field.name + "=<binary " + std::to_string(field.value.size()) + " bytes>"};
    }
    std::vector<std::string> lines;
    for (const std::string& value : SplitValues(field.value)) {
        lines.push_back(field.name + "=" + EscapeValue(value));
    }
    // A text field that splits into no values still gets its line NAME=, so it does not vanish
    // from the listing. Read also counts on every line starting with the name and an equals sign.
    if (lines.empty()) {
        lines.push_back(field.name + "=");
    }
    return lines;
}

// Standard output, or a file through SafeOutput.
int WriteOutput(const std::string& path, const std::string& input, bool force,
                const std::string& bytes) {
    SafeOutput out;
    if (const int status = OpenOutput(&out, path, {input}, force); status != kExitOk) {
        return status;
    }
    // Writing comes first and Commit runs only if it succeeded. Both failures are reported the
    // same way, with the reason the output object holds, whereas a failure to open returns the
    // status OpenOutput gave.
    if (!out.Write(bytes.data(), bytes.size()) || !out.Commit()) {
        return Fail(kExitWriteFailed, path == "-" ? "standard output" : path, out.Reason());
    }
    return kExitOk;
}

// The image of a cover item (after its file name and zero byte); other items whole.
std::string BinaryPayload(const TagField& field) {
    if (IsCoverItem(field.name)) {
        // The search stops at the first zero byte, since the image after it may hold more of them.
        // For a.jpg, a zero and the image, zero is 5 and the payload starts at 6. A cover item
        // without a zero byte is returned whole.
        const size_t zero = field.value.find('\0');
        if (zero != std::string::npos) {
            return field.value.substr(zero + 1);
        }
    }
    return field.value;
}

// Serves the read options in a fixed sequence by kind, whatever their order on the command line:
// values, text export, binary exports. A missing field or failed export is noted in status and the
// rest still runs. The caller has already turned damaged tags away.
int Read(const TagRequest& request, const std::string& file, const TagEditor& tag,
         const std::string& prefix) {
    int status = kExitOk;
    if (!request.Reads()) {
        for (const TagField& field : tag.Fields()) {
            for (const std::string& line : FieldLines(field)) {
                std::printf("%s%s\n", prefix.c_str(), line.c_str());
            }
        }
    }
    for (const std::string& name : request.gets) {
        TagField field;
        if (!tag.Find(name, &field)) {
            status = Worse(status, Fail(kExitNoSuchField, file, "no field " + name));
            continue;
        }
        for (const std::string& line : FieldLines(field)) {
            // Cuts the name and the equals sign off the line. The length is that of field.name,
            // the name FieldLines put there, and not that of the name asked for. With the field
            // Title, Title=Abc is cut at 6 and leaves Abc.
            std::printf("%s%s\n", prefix.c_str(), line.substr(field.name.size() + 1).c_str());
        }
    }
    if (!request.exportTo.empty()) {
        std::string text;
        for (const TagField& field : tag.Fields()) {
            // Binary items are left out because their listing line gives a size, which could not
            // be turned back into the bytes on import.
            if (!field.binary) {
                for (const std::string& value : SplitValues(field.value)) {
                    text += field.name + "=" + EscapeValue(value) + "\n";
                }
            }
        }
        status = Worse(status, WriteOutput(request.exportTo, file, request.force, text));
    }
    for (const auto& [name, path] : request.exportBinary) {
        TagField field;
        if (!tag.Find(name, &field)) {
            status = Worse(status, Fail(kExitNoSuchField, file, "no field " + name));
        } else if (!field.binary) {
            // Asking for a text field as a binary one gets the same exit status as a missing
            // field. The message tells the two apart.
            status = Worse(status, Fail(kExitNoSuchField, file,
                                        name + " is a text field, not a binary one (see --get)"));
        } else {
            status = Worse(status, WriteOutput(path, file, request.force, BinaryPayload(field)));
        }
    }
    return status;
}

// Applies the edits in request order to the opened tag, so a later edit sees the result of earlier
// ones. Save comes after the whole loop: returning from inside it leaves the file as it was.
int Edit(const TagRequest& request, TagEditor* tag) {
    // Stays false when the request holds nothing but deletions of absent fields, and Save is then
    // skipped. A set counts as a change even if the field already had that value.
    bool changed = false;
    for (const TagEdit& edit : request.edits) {
        int status = kExitOk;
        TagField ignored;
        switch (edit.kind) {
            case TagEdit::Kind::kSetText:
                status = tag->SetText(edit.name, edit.text);
                changed = true;
                break;
            case TagEdit::Kind::kSetBinary:
                status = tag->SetBinary(edit.name, edit.bytes);
                changed = true;
                break;
            case TagEdit::Kind::kDelete:
                // A field that is not there: nothing to do, as metaflac.
                if (tag->Find(edit.name, &ignored)) {
                    status = tag->Delete(edit.name);
                    changed = true;
                }
                break;
        }
        if (status != kExitOk) {
            return status;  // nothing of this file's edits is saved
        }
    }
    return changed ? tag->Save() : kExitOk;
}

}  // namespace

int RunTag(const Arguments& args) {
    TagRequest request;
    int status = kExitOk;
    if (!ParseTagRequest(args, &request, &status)) {
        return status;
    }
    // As metaflac: the same request for every file, each line named after its file when there
    // are several; the status is the worst any file got.
    const bool many = request.files.size() > 1;
    // Each file gets an editor of its own, so no tag data carries over from one file to the next.
    // A file that fails to open skips the branches below and adds its status.
    for (const std::string& file : request.files) {
        TagEditor tag;
        int result = tag.Open(file);
        if (result == kExitOk) {
            // The order of these tests matters. Removal comes first because --force lets it cut a
            // damaged tag; the damage test comes before Edit and Read so that neither works on a
            // tag that could not be read whole.
            if (request.remove) {
                result = tag.Remove(request.force);
            } else if (tag.Damaged()) {
                // The argument is true for a read and false for an edit, which the help text gives
                // different exit statuses for a damaged tag: 1 and 6.
                result = tag.RefuseDamaged(request.edits.empty());
            } else if (!request.edits.empty()) {
                result = Edit(request, &tag);
            } else {
                result = Read(request, file, tag, many ? file + ":" : "");
            }
        }
        status = Worse(status, result);
    }
    // The printf results above are not looked at, and buffered text may reach a full disk only
    // here. Without this check such a loss could end in status 0.
    if (std::fflush(stdout) != 0) {
        status = Worse(status, Fail(kExitWriteFailed, "standard output", "cannot be written"));
    }
    return status;
}

}  // namespace audiodec::cli
