/*
 * Opens one APE file and edits its tag through the library's store, turning failures into an error
 * line and an exit status. Open has to succeed first, as the other methods work on the tag_ it
 * sets. SetText, SetBinary and Delete change only the store, and Save then writes it; Remove works
 * on the file at once and needs no Save. Only Remove checks for a damaged tag by itself, so before
 * listing or editing the caller asks Damaged and answers with RefuseDamaged.
 */
#include "tags/TagEditor.h"

#include <climits>
#include <cstdlib>
#include <new>

#include "Messages.h"
#include "Text.h"
#include "input/Formats.h"

namespace audiodec::cli {

int TagEditor::Open(const std::string& path) {
    path_ = path;
    Format format = Format::Unknown;
    // The status is passed on as it came, with no second error line from here.
    if (const int status = RecogniseFile(path, &format); status != kExitOk) {
        return status;
    }
    if (format != Format::Ape) {
        return Fail(kExitUnknownFormat, path, "tags are read and written in APE files only");
    }
    decoder_.reset(ApeDecoderNew());
    if (!decoder_) {
        throw std::bad_alloc();
    }
    // The library reads no environment; the tool passes the code page of old tags on.
    if (const char* page = std::getenv("AUDIODEC_CODEPAGE"); page != nullptr) {
        // Set before the file is opened, so that it already holds when the library comes to read
        // the tags.
        ApeDecoderSetCodePage(decoder_.get(), page);
    }
    if (!ApeDecoderSetupUtf8(decoder_.get(), path.c_str())) {
        return Fail(kExitFailed, path,
                    std::string("the APE stream cannot be opened: ") +
                        AudiodecErrorText(ApeDecoderGetError(decoder_.get())));
    }
    tag_ = ApeDecoderGetTag(decoder_.get());
    if (tag_ == nullptr) {
        return Fail(kExitFailed, path, "the tag cannot be read");
    }
    return kExitOk;
}

// Fields returns a fresh list that ends with this call, so the match is copied out instead of
// pointed to. *field stays untouched when nothing matches.
bool TagEditor::Find(const std::string& name, TagField* field) const {
    const std::vector<TagField> fields = Fields();
    const TagField* found = FindTagField(fields, name);
    if (found != nullptr) {
        *field = *found;
    }
    return found != nullptr;
}

// The size is tested before it is narrowed to int; a value over INT32_MAX never reaches the
// library and gives the same error as a refused one.
int TagEditor::SetText(const std::string& name, const std::string& value) {
    const std::u16string wide = ToUtf16(name);
    // The sized setter also keeps the zero bytes between the values of a multi-value.
    const bool stored = value.size() <= static_cast<size_t>(INT32_MAX) &&
                        ApeDecoderTagSetFieldText(tag_, wide.c_str(), value.data(),
                                                  static_cast<int>(value.size())) == 0;
    if (!stored) {
        return Fail(kExitFailed, path_,
                    "the field " + name + " cannot be set (read-only, or the tag is full)");
    }
    return kExitOk;
}

int TagEditor::SetBinary(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::u16string wide = ToUtf16(name);
    const int result = ApeDecoderTagSetFieldBytes(tag_, wide.c_str(), bytes.data(),
                                                  static_cast<int>(bytes.size()));
    // Read-only gets wording of its own; other causes use the library's text.
    if (result != 0) {
        return Fail(kExitFailed, path_,
                    "the field " + name + " cannot be set: " +
                        (result == AUDIODEC_E_ACCESS ? std::string("it is read-only")
                                                     : AudiodecErrorText(result)));
    }
    return kExitOk;
}

int TagEditor::Delete(const std::string& name) {
    TagField ignored;
    // A missing field counts as deleted, so deleting twice succeeds both times.
    if (!Find(name, &ignored)) {
        return kExitOk;
    }
    const std::u16string wide = ToUtf16(name);
    // The null value is what deletes the field.
    if (ApeDecoderTagSetField(tag_, wide.c_str(), nullptr) != 0) {
        return Fail(kExitFailed, path_, "the field " + name + " cannot be deleted (read-only)");
    }
    return kExitOk;
}

// Builds one line from the cause and up to three additions that tell the user what state the file
// is in. They are tested independently, so more than one can appear. The status is
// kExitWriteFailed whatever the cause.
int TagEditor::SaveFailure(const std::string& what) {
    const int cause = ApeDecoderTagGetError(tag_);
    std::string reason = what + ": " + AudiodecErrorText(cause);
    if (cause == AUDIODEC_E_CHANGED) {
        reason += "; nothing was saved";
    }
    if (ApeDecoderTagIsDamaged(tag_) == 1) {
        reason += " (the end of the file holds a damaged tag, which is never edited)";
    }
    if (ApeDecoderTagGetFileState(tag_) == AUDIODEC_TAG_FILE_PENDING) {
        reason += "; the old tags come back when the file is next opened";
    }
    return Fail(kExitWriteFailed, path_, reason);
}

int TagEditor::Save() {
    if (ApeDecoderTagSave(tag_) != 0) {
        return SaveFailure("cannot save the tag");
    }
    // By now the file holds the new tag. The status is still a failure, because without the folder
    // sync a crash could undo the change.
    if (const int folder = ApeDecoderTagGetFolderSyncError(tag_); folder != 0) {
        return Fail(kExitWriteFailed, path_,
                    std::string("the new tag is in place, but its folder cannot be synced: ") +
                        AudiodecErrorText(folder));
    }
    return kExitOk;
}

int TagEditor::Remove(bool force) {
    if (Damaged() && !force) {
        return RefuseDamaged(false);
    }
    // With force the call for damaged tags is used even when the tag is whole; without it a
    // damaged tag never gets this far.
    if ((force ? ApeDecoderTagRemoveDamaged(tag_) : ApeDecoderTagRemove(tag_)) != 0) {
        // A refusal to cut is told apart from a failed write: it gives kExitFailed, while other
        // causes go through SaveFailure and give kExitWriteFailed.
        if (ApeDecoderTagGetError(tag_) == AUDIODEC_E_DAMAGED) {
            return Fail(kExitFailed, path_,
                        "the damaged tag is not cut: it claims to begin inside the audio or "
                        "before the file, or where the audio ends is not known");
        }
        return SaveFailure("cannot cut the tags off");
    }
    return kExitOk;
}

// The same damage gives two statuses, kExitDamaged for a listing and kExitFailed for an edit, so
// scripts can tell them apart.
int TagEditor::RefuseDamaged(bool reading) const {
    const std::string what = "the tag at the end of the file is damaged (it cannot be read whole)";
    if (reading) {
        return Fail(kExitDamaged, path_,
                    what + ", so no field of it is shown; `audiodec tag --remove --force` cuts it");
    }
    return Fail(kExitFailed, path_,
                what +
                    ", so it is not edited and nothing was saved; `audiodec tag --remove "
                    "--force` cuts it");
}

}  // namespace audiodec::cli
