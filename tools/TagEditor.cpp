/*
 * Opens an APE file and lets a caller list, find, set and delete the fields of its tag, text and
 * binary alike. Open must have returned kExitOk before anything else is called, because the other
 * methods use tag_ without checking it. Setting and deleting work on the open tag, and Save is the
 * separate step that writes them out; Remove needs no Save. Methods that can fail for the user
 * report through Fail with the stored path and return its exit code.
 */
#include "TagEditor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "Cli.h"
#include "FormatSniffer.h"
#include "ape/tag/CAPETagItem.h"
#include "ape/tag/CAPETagStore.h"
#include "io/TextConversion.h"

namespace audiodec::cli {
namespace {

constexpr uint32_t kBinaryItem = 2;  // the item kind bits of a binary value

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts keep bytes from 0x80 up from reaching tolower as negative numbers, which it does not
    // allow.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Accepts 2 to 255 characters of printable ASCII. A caller has to ask, since the setters below do
// not check the name themselves.
bool IsApeKey(const std::string& key) {
    if (key.size() < 2 || key.size() > 255) {
        return false;
    }
    for (const char c : key) {
        // Bytes from 0x80 up are refused whether char is signed or not: they are either below 0x20
        // as negative numbers or above 0x7E.
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    // Only the whole key is compared, in any case: "tag" is refused, "Tags" is not.
    for (const char* reserved : {"ID3", "TAG", "OggS", "MP+"}) {
        if (SameIgnoringCase(key, reserved)) {
            return false;
        }
    }
    return true;
}

int TagEditor::Open(const std::string& path) {
    path_ = path;
    struct stat status {};
    // Checked ahead of the format, so that a missing file or a folder gets its own message instead
    // of one about its contents.
    if (stat(path.c_str(), &status) != 0) {
        return Fail(kExitNoSuchFile, path, SystemReason(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        return Fail(kExitNoSuchFile, path, "is a folder, not a file");
    }
    Format format = Format::Unknown;
    if (const int recognised = RecogniseFile(path, &format); recognised != kExitOk) {
        return recognised;
    }
    if (format != Format::Ape) {
        return Fail(kExitUnknownFormat, path, "tags are read and written in APE files only");
    }
    // The handle is kept in decoder_ because tag_ is obtained from it and used by every later
    // call.
    decoder_.reset(ApeDecoderNew());
    const std::u16string name = ToUtf16(path);
    if (!decoder_ || !ApeDecoderSetup(decoder_.get(), name.c_str())) {
        return Fail(kExitFailed, path,
                    "the APE stream cannot be opened (damaged header, or a file version older "
                    "than 3.93)");
    }
    tag_ = ApeDecoderGetTag(decoder_.get());
    if (tag_ == nullptr) {
        return Fail(kExitFailed, path, "the tag cannot be read");
    }
    return kExitOk;
}

// The store's own items until the binary field exports serve whole values: the text export ends
// a multi-value at its first zero and does not tell binary items apart.
std::vector<TagValue> TagEditor::Fields() const {
    std::vector<TagValue> fields;
    const int count = ApeDecoderTagGetFieldCount(tag_);
    for (int i = 0; i < count; ++i) {
        const CAPETagItem* item = tag_->FieldAt(i);
        if (item == nullptr) {
            continue;
        }
        TagValue field;
        field.name = ToUtf8(item->Name());
        field.binary = !item->IsText();
        const auto* bytes = reinterpret_cast<const char*>(item->Value());
        // Taken by length rather than up to a zero, which keeps the zeros inside multi-values and
        // binary data. A negative length gives an empty value.
        field.value.assign(bytes, static_cast<size_t>(std::max(0, item->ValueLength())));
        // Text is otherwise passed on unchanged; only values in the code page need converting, and
        // one that cannot be converted becomes empty.
        if (!field.binary && item->Encoding() == ValueEncoding::CodePage) {
            const ByteString utf8 = AnsiToUtf8(field.value.c_str());
            field.value = utf8 ? utf8.get() : "";
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

// Gives the first field that matches without regard to case. Without a match, *field is left as it
// was.
bool TagEditor::Find(const std::string& name, TagValue* field) const {
    // The list is a temporary that lives as long as the loop, so the match can be moved out of it.
    for (TagValue& candidate : Fields()) {
        if (SameIgnoringCase(candidate.name, name)) {
            *field = std::move(candidate);
            return true;
        }
    }
    return false;
}

int TagEditor::SetText(const std::string& name, const std::string& value) {
    const std::u16string wide = ToUtf16(name);
    // A multi-value has zero bytes inside, which the text export cannot take.
    const bool stored = value.find('\0') == std::string::npos
                            ? ApeDecoderTagSetField(tag_, wide.c_str(), value.c_str()) == 0
                            : tag_->StoreFieldBytes(wide.c_str(), value.data(),
                                                    static_cast<int32_t>(value.size()), 0) == 0;
    if (!stored) {
        return Fail(kExitFailed, path_,
                    "the field " + name + " cannot be set (read-only, or the tag is full)");
    }
    return kExitOk;
}

int TagEditor::SetBinary(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::u16string wide = ToUtf16(name);
    // The same call as for multi-value text, with the kind bits telling Fields later that this is
    // not text.
    if (tag_->StoreFieldBytes(wide.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()),
                              kBinaryItem) != 0) {
        return Fail(kExitFailed, path_,
                    "the field " + name + " cannot be set (read-only, or the tag is full)");
    }
    return kExitOk;
}

int TagEditor::Delete(const std::string& name) {
    TagValue ignored;
    // A field that is not there counts as deleted, so repeating a deletion does no harm. The tag
    // command instead reports a missing field as an error.
    if (!Find(name, &ignored)) {
        return kExitOk;
    }
    const std::u16string wide = ToUtf16(name);
    if (ApeDecoderTagSetField(tag_, wide.c_str(), nullptr) != 0) {
        return Fail(kExitFailed, path_, "the field " + name + " cannot be deleted (read-only)");
    }
    return kExitOk;
}

// Shared by Save and Remove, the two methods that report a failed write, so both end with the same
// exit code and hint.
int TagEditor::SaveFailure(const std::string& what) {
    return Fail(kExitWriteFailed, path_, what + " (a read-only file or folder, or a full disk)");
}

int TagEditor::Save() {
    if (ApeDecoderTagSave(tag_) != 0) {
        return SaveFailure("the tag cannot be saved");
    }
    return kExitOk;
}

int TagEditor::Remove() {
    if (ApeDecoderTagRemove(tag_) != 0) {
        return SaveFailure("the tags cannot be cut off");
    }
    return kExitOk;
}

}  // namespace audiodec::cli
