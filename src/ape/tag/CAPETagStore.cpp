/*
 * Holds the tag fields of one input in memory and carries them between the host and the end of the
 * file. Getters and setters first make sure that the tag was read and then work on the field
 * table; the file changes only in Edit, which checks and locks it, settles the audio boundary,
 * plans the cut and writes. The facts from reading, the boundary and the file's identity are
 * shared by these steps. A tag marked as damaged blocks setting fields and saving until it is
 * removed or a new read finds the end whole.
 */
#include "ape/tag/CAPETagStore.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "ape/format/ApeConstants.h"
#include "ape/tag/TagReadLock.h"
#include "ape/tag/TagSavePlan.h"

using audiodec::ErrorCode;
using audiodec::TagFieldTable;
using audiodec::ValueEncoding;

namespace {

// The store's own input read at absolute offsets; the caller restores the position.
class IoTagSource final : public audiodec::TagByteSource {
  public:
    explicit IoTagSource(audiodec::CIO* io) : io_(io) {}
    // True means a full buffer: the position must really be the offset after seeking, and a short
    // read counts as a failure.
    bool ReadAt(int64_t offset, void* buffer, uint32_t count) override {
        if (offset < 0 || io_->Seek(offset, audiodec::SEEK_FROM_START) != 0 ||
            io_->GetPosition() != offset) {
            return false;
        }
        uint32_t got = 0;
        return io_->Read(buffer, count, &got) == 0 && got == count;
    }

  private:
    audiodec::CIO* io_;
};

// Puts the input's position back, whatever reading did to it.
class KeepPosition {
  public:
    explicit KeepPosition(audiodec::CIO* io) : io_(io), position_(io->GetPosition()) {}
    ~KeepPosition() {
        // A negative position could not be determined at the start, so there is nothing to go back
        // to.
        if (position_ >= 0) {
            io_->Seek(position_, audiodec::SEEK_FROM_START);
        }
    }
    KeepPosition(const KeepPosition&) = delete;
    KeepPosition& operator=(const KeepPosition&) = delete;

  private:
    audiodec::CIO* io_;
    int64_t position_;
};

// Text a host stores must read back as the text it gave.
bool IsUtf8(const char* text, size_t length) {
    std::u16string ignored;
    return audiodec::Utf8ToUtf16(std::string_view(text, length), &ignored,
                                 audiodec::InvalidText::Refuse);
}

}  // namespace

// With readNow the tag is read before SetAudioBoundary can be called, so that read uses the
// default boundary.
CAPETagStore::CAPETagStore(audiodec::CIO* io, bool readNow)
    : io_(io), system_(&audiodec::SystemTagFileSystem()) {
    if (io_ != nullptr) {
        io_->GetOpenedIdentity(&identity_);
    }
    if (readNow) {
        ReadTag();
    }
}

CAPETagStore::~CAPETagStore() = default;

// Does not touch fields or facts already read; they keep the result of the former boundary until
// ReadTag runs again.
void CAPETagStore::SetAudioBoundary(const audiodec::AudioBoundary& boundary) {
    boundary_ = boundary;
    boundaryFromStream_ = true;
}

void CAPETagStore::SetExactAudioEnd(std::unique_ptr<audiodec::ExactAudioEnd> finder) {
    exactEnd_ = std::move(finder);
}

// Without a finder, an inexact boundary is left as it is and reported as success, so planning then
// works with the lower bound. A finder that fails is kept, and so is the bound.
ErrorCode CAPETagStore::EnsureExactBoundary() {
    if (boundary_.exact || !exactEnd_) {
        return audiodec::ERR_SUCCESS;
    }
    int64_t end = 0;
    const ErrorCode found = exactEnd_->Find(&end);
    if (found != audiodec::ERR_SUCCESS) {
        return found;
    }
    // Below the bound already known is no end a frame can have.
    if (end < boundary_.end) {
        return audiodec::ERR_DAMAGED;
    }
    boundary_ = {end, true};
    exactEnd_.reset();
    return audiodec::ERR_SUCCESS;
}

void CAPETagStore::SetFileSystemForTesting(const audiodec::TagFileSystem* system) {
    system_ = system != nullptr ? system : &audiodec::SystemTagFileSystem();
}

void CAPETagStore::EnsureRead() {
    if (!tagRead_) {
        ReadTag();
    }
}

// Built anew for each call because both parts can change in between: a save sets the version to
// the one written, or to -1 when no tag is left.
audiodec::FieldReading CAPETagStore::Reading() const {
    return {facts_.apeTagVersion >= 2000, codePage_.Get()};
}

// Records the cause and hands it back. A later success does not clear it, so LastError means
// something only after a failure.
ErrorCode CAPETagStore::Fail(ErrorCode cause) {
    lastError_ = cause;
    return cause;
}

// Unsaved changes to the fields are lost. tagRead_ turns true only once a result is in place, so a
// read ended by an exception is tried again at the next use.
int CAPETagStore::ReadTag() {
    fields_.Clear();
    facts_ = {};
    tagRead_ = false;
    if (io_ == nullptr) {
        tagRead_ = true;
        return 0;
    }
    // Read aside: a failed allocation leaves no part of a tag behind to be taken for the whole.
    TagFieldTable read;
    audiodec::TagFacts facts;
    // Under a shared lock, so that another process's save is seen whole or not at all.
    audiodec::TagReadLock lock(*system_);
    std::string path;
    // An input without a path or a known identity, such as memory, is read without taking the
    // lock.
    if (identity_.known && io_->GetPath(&path) == 0) {
        audiodec::FileIdentity now;
        if (lock.Lock(path, identity_, &now) != audiodec::ERR_SUCCESS) {
            // An interrupted edit that could not be finished: neither end is whole.
            facts.damaged = true;
        } else if (now.known) {
            identity_ = now;  // edits start from the file as it was read
        }
    }
    // After a failed lock the store is empty but marked as damaged, so a save cannot replace a tag
    // that was not read.
    if (!facts.damaged) {
        const KeepPosition keep(io_);
        const int64_t size = io_->GetSize();
        if (size > 0) {
            IoTagSource source(io_);
            facts = audiodec::TagReader(source, size, boundary_).Read(&read);
        }
    }
    fields_.Swap(read);
    facts_ = facts;
    tagRead_ = true;
    return 0;
}

int CAPETagStore::TagLength() {
    EnsureRead();
    // The length is kept in 64 bits and capped at 2147483647 to fit the result.
    return static_cast<int>(
        std::min<int64_t>(facts_.tagBytes, std::numeric_limits<int32_t>::max()));
}

// Looks at the file and not at facts_, so it neither starts a read of the fields nor reports an
// outdated place after an edit. At a damaged tag the scan stops, and the result then lies behind
// that footer.
int64_t CAPETagStore::AudioEnd() {
    if (boundaryFromStream_ && boundary_.exact) {
        return boundary_.end;
    }
    if (io_ == nullptr) {
        return 0;
    }
    const KeepPosition keep(io_);
    IoTagSource source(io_);
    const int64_t size = io_->GetSize();
    return size < 0 ? 0 : audiodec::ScanTagChain(source, size, boundary_).cut;
}

int CAPETagStore::FindField(const char16_t* name) {
    EnsureRead();
    return fields_.Find(name);
}

int CAPETagStore::StoreFieldBytes(const char16_t* name, const void* value, int32_t length,
                                  uint32_t flags, ValueEncoding encoding) {
    EnsureRead();
    // Fields added to a table that lacks the unread ones would pass for the whole tag.
    if (facts_.damaged) {
        Fail(audiodec::ERR_DAMAGED);
        return -1;
    }
    return fields_.Store(name, value, length, flags, encoding) == audiodec::ERR_SUCCESS ? 0 : -1;
}

// Does not read the tag itself: the index has to come from a call that did, such as FindField, and
// loses its meaning once the table changes.
int CAPETagStore::DeleteFieldAt(int index) {
    if (facts_.damaged) {
        Fail(audiodec::ERR_DAMAGED);
        return -1;
    }
    return fields_.DeleteAt(index) == audiodec::ERR_SUCCESS ? 0 : -1;
}

// Empties the table only. The facts stay, so TagLength still reports the old tag until a save or a
// new read.
void CAPETagStore::DropAllFields() {
    fields_.Clear();
}

int CAPETagStore::SetFieldText(const char16_t* name, const char* text, bool textIsUtf8) {
    if (text == nullptr || *text == '\0') {
        // FindField runs first and reads the tag if needed, so the damaged check in DeleteFieldAt
        // sees current facts. A missing field arrives there as -1 and fails.
        return DeleteFieldAt(FindField(name));
    }
    const size_t length = std::strlen(text);
    // Value lengths are 32-bit, so a longer text would change its length in the cast below.
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return -1;
    }
    return StoreFieldBytes(name, text, static_cast<int32_t>(length), 0,
                           textIsUtf8 ? ValueEncoding::Utf8 : ValueEncoding::CodePage);
}

int CAPETagStore::SetFieldWide(const char16_t* name, const char16_t* text) {
    if (text == nullptr || *text == 0) {
        return DeleteFieldAt(FindField(name));
    }
    const audiodec::ByteString utf8 = audiodec::WideToUtf8(text);
    return SetFieldText(name, utf8.get(), true);
}

int CAPETagStore::GetFieldBytes(const char16_t* name, void* destination, int32_t* size) {
    EnsureRead();
    return fields_.GetBytes(name, destination, size);
}

int CAPETagStore::GetFieldWide(const char16_t* name, char16_t* destination, int32_t* size) {
    EnsureRead();
    return fields_.GetWide(name, destination, size, Reading());
}

int CAPETagStore::GetFieldText(const char16_t* name, char* destination, int32_t* size) {
    EnsureRead();
    return fields_.GetText(name, destination, size, Reading());
}

// Gives its cause as the result and leaves LastError alone, unlike SetFieldText. A damaged tag is
// reported before any fault in the arguments.
ErrorCode CAPETagStore::SetHostText(const char16_t* name, const char* utf8) {
    EnsureRead();
    if (facts_.damaged) {
        return audiodec::ERR_DAMAGED;
    }
    if (name == nullptr) {
        return audiodec::ERR_BAD_ARGUMENT;
    }
    if (utf8 == nullptr || *utf8 == '\0') {
        // Removal: any field may go, whatever its name.
        const int index = fields_.Find(name);
        return index < 0 ? audiodec::ERR_UNDEFINED : fields_.DeleteAt(index);
    }
    const size_t length = std::strlen(utf8);
    if (!audiodec::IsValidApeKey(name) || !IsUtf8(utf8, length)) {
        return audiodec::ERR_BAD_ARGUMENT;
    }
    // The limit is that of a whole tag's field area, so it stops only a value that could fit in no
    // tag; the sum of all fields is not checked here.
    if (length > static_cast<size_t>(audiodec::APE_TAG_MAX_FIELD_AREA_BYTES)) {
        return audiodec::ERR_TOO_LARGE;
    }
    return fields_.Store(name, utf8, static_cast<int32_t>(length), 0, ValueEncoding::Utf8);
}

ErrorCode CAPETagStore::SetHostBinary(const char16_t* name, const void* bytes, int32_t size) {
    return SetHostValue(name, bytes, size, audiodec::ITEM_BINARY);
}

ErrorCode CAPETagStore::SetHostTextValues(const char16_t* name, const char* utf8, int32_t size) {
    return SetHostValue(name, utf8, size, 0);
}

// Flags of 0 mean text and bring the UTF-8 check; with ITEM_BINARY the bytes are stored unchecked.
// The length comes from size alone, so zero bytes inside the value do not end it.
ErrorCode CAPETagStore::SetHostValue(const char16_t* name, const void* bytes, int32_t size,
                                     uint32_t flags) {
    EnsureRead();
    if (facts_.damaged) {
        return audiodec::ERR_DAMAGED;
    }
    if (name == nullptr || size < 0 || (size > 0 && bytes == nullptr)) {
        return audiodec::ERR_BAD_ARGUMENT;
    }
    // A removal needs only the name: bytes may be null here, and the key check below is not
    // applied.
    if (size == 0) {
        const int index = fields_.Find(name);
        return index < 0 ? audiodec::ERR_UNDEFINED : fields_.DeleteAt(index);
    }
    if (!audiodec::IsValidApeKey(name) ||
        (flags == 0 && !IsUtf8(static_cast<const char*>(bytes), static_cast<size_t>(size)))) {
        return audiodec::ERR_BAD_ARGUMENT;
    }
    if (size > audiodec::APE_TAG_MAX_FIELD_AREA_BYTES) {
        return audiodec::ERR_TOO_LARGE;
    }
    return fields_.Store(name, bytes, size, flags, ValueEncoding::Utf8);
}

// Measures the value as the host will receive it, which can differ from the stored length: an é
// held as one byte in a Western code page counts as 2 in UTF-8.
ErrorCode CAPETagStore::HostValueSize(const char16_t* name, int32_t* size) {
    EnsureRead();
    const int index = fields_.Find(name);
    if (index < 0) {
        // The name is examined only after the search failed, to tell a null name from a missing
        // field.
        return name == nullptr ? audiodec::ERR_BAD_ARGUMENT : audiodec::ERR_UNDEFINED;
    }
    *size = static_cast<int32_t>(fields_.HostValue(index, codePage_.Get()).size());
    return audiodec::ERR_SUCCESS;
}

// Copies the whole value or nothing: 10 bytes needed and 8 offered give ERR_BAD_ARGUMENT with
// *copied at 0. No terminator is added. The value is converted again here, so a size asked for
// before a change of code page may no longer fit.
ErrorCode CAPETagStore::CopyHostValue(const char16_t* name, void* destination, int32_t capacity,
                                      int32_t* copied) {
    EnsureRead();
    *copied = 0;
    const int index = fields_.Find(name);
    if (index < 0) {
        return name == nullptr ? audiodec::ERR_BAD_ARGUMENT : audiodec::ERR_UNDEFINED;
    }
    const std::vector<uint8_t> value = fields_.HostValue(index, codePage_.Get());
    // The negative test comes first, since the cast would turn -1 into a huge capacity.
    if (capacity < 0 || static_cast<size_t>(capacity) < value.size() ||
        (destination == nullptr && !value.empty())) {
        return audiodec::ERR_BAD_ARGUMENT;
    }
    if (!value.empty()) {
        std::memcpy(destination, value.data(), value.size());
    }
    *copied = static_cast<int32_t>(value.size());
    return audiodec::ERR_SUCCESS;
}

// Whatever has a kind bit set counts as binary, not just ITEM_BINARY: flags of 0x4 give true as
// well.
ErrorCode CAPETagStore::IsBinaryField(const char16_t* name, bool* binary) {
    EnsureRead();
    const audiodec::CAPETagItem* item = fields_.At(fields_.Find(name));
    if (item == nullptr) {
        return name == nullptr ? audiodec::ERR_BAD_ARGUMENT : audiodec::ERR_UNDEFINED;
    }
    *binary = !item->IsText();
    return audiodec::ERR_SUCCESS;
}

// Takes the source and size from the caller, so that Edit can plan on the locked file and PlanSave
// on the store's own input with the same rules.
ErrorCode CAPETagStore::Plan(audiodec::TagByteSource& source, int64_t fileSize,
                             TagFieldTable* saved, int64_t* cut, std::vector<uint8_t>* tag) {
    if (facts_.damaged) {
        return audiodec::ERR_DAMAGED;
    }
    return audiodec::PlanTagSave(source, fileSize, boundary_, fields_, codePage_.Get(), saved, cut,
                                 tag);
}

ErrorCode CAPETagStore::PlanSave(int64_t* cut, std::vector<uint8_t>* tag) {
    EnsureRead();
    if (io_ == nullptr) {
        return audiodec::ERR_NO_INPUT;
    }
    // Comes before planning because it may move boundary_, which Plan uses; an exact end found
    // here is kept for later edits.
    if (const ErrorCode exact = EnsureExactBoundary(); exact != audiodec::ERR_SUCCESS) {
        return exact;
    }
    const KeepPosition keep(io_);
    IoTagSource source(io_);
    TagFieldTable saved;
    const int64_t size = io_->GetSize();
    return size < 0 ? audiodec::ERR_READ_FAILED : Plan(source, size, &saved, cut, tag);
}

// The one way by which the store changes its file. The order matters: fields are read, the file is
// locked and compared with identity_, the boundary is made exact, and only then is the cut worked
// out and carried out. A return before the write leaves the fields in memory as they were.
ErrorCode CAPETagStore::Edit(Change change) {
    // The fields must be in memory before the file loses them.
    EnsureRead();
    std::string path;
    if (io_ == nullptr || io_->GetPath(&path) != 0 || !identity_.known) {
        return audiodec::ERR_UNSUPPORTED;  // memory and the host's callbacks: no file to edit
    }
    const bool save = change == Change::Save;
    // Taken before fileState_ is reset below, so that the editor learns in which state this
    // store's previous edit ended.
    const bool pending = fileState_ == audiodec::TagFileState::Pending;
    folderSyncError_ = audiodec::ERR_SUCCESS;
    audiodec::FileTailEditor editor(*system_, path);
    const ErrorCode begun = editor.Begin(identity_, pending);
    if (begun != audiodec::ERR_SUCCESS) {
        return begun;
    }
    // A failed Begin keeps the former state, Pending included. From here to the write, an early
    // return reports Old because this edit has changed nothing yet.
    fileState_ = audiodec::TagFileState::Old;
    // Decided on the file as it is now, locked and checked to be the one that was opened.
    if (const ErrorCode exact = EnsureExactBoundary(); exact != audiodec::ERR_SUCCESS) {
        return exact;
    }
    TagFieldTable saved;
    int64_t cut = 0;
    std::vector<uint8_t> tag;
    // A save plans from the fields; both removals plan only a cut and pass on whether the tag is
    // damaged and whether its removal was asked for explicitly.
    ErrorCode result =
        save ? Plan(editor.Source(), editor.Size(), &saved, &cut, &tag)
             : audiodec::PlanTagCut(editor.Source(), editor.Size(), boundary_, facts_.damaged,
                                    change == Change::RemoveDamaged, &cut);
    if (result != audiodec::ERR_SUCCESS) {
        return result;
    }
    // The tag is empty for a removal and for a save without fields, and both need only the cut.
    result = tag.empty() ? editor.Cut(cut) : editor.ReplaceTail(cut, tag);
    fileState_ = editor.State();
    folderSyncError_ = result == audiodec::ERR_SUCCESS && !tag.empty() ? editor.FolderSyncError()
                                                                       : audiodec::ERR_SUCCESS;
    const audiodec::FileIdentity now = editor.Identity();
    if (now.known) {
        identity_ = now;  // our own edit is no change by someone else
    }
    // Decided by the state of the file and not by result, as an error may come after the new tag
    // is in place and memory has to match the file.
    if (save && fileState_ == audiodec::TagFileState::New) {
        fields_.Swap(saved);
        // The old tags are gone, an ID3v1 tag included, so the facts are rebuilt from the new tag
        // alone; without one they hold 0 bytes and version -1.
        facts_ = {};
        facts_.tagBytes = static_cast<int64_t>(tag.size());
        facts_.foundApeTag = !tag.empty();
        facts_.apeTagVersion = tag.empty() ? -1 : audiodec::APE_TAG_VERSION_WRITTEN;
    }
    return result;
}

int CAPETagStore::RemoveTagFromFile(bool reread) {
    const ErrorCode result = Edit(Change::Remove);
    if (result != audiodec::ERR_SUCCESS) {
        Fail(result);
        return -1;
    }
    // Rereading discards the fields in memory. Without it they remain, and a later SaveToFile can
    // write them back.
    if (reread) {
        ReadTag();
    }
    return 0;
}

int CAPETagStore::RemoveDamagedTag() {
    const ErrorCode result = Edit(Change::RemoveDamaged);
    if (result != audiodec::ERR_SUCCESS) {
        Fail(result);
        return -1;
    }
    // Only a new read clears the damaged mark; without it, setters and saving would stay refused
    // although the tag is gone.
    if (fileState_ == audiodec::TagFileState::New) {
        ReadTag();
    }
    return 0;
}

// Needs no reread: once the file holds the new tag, Edit has already taken over the fields as
// written.
int CAPETagStore::SaveToFile() {
    const ErrorCode result = Edit(Change::Save);
    if (result != audiodec::ERR_SUCCESS) {
        Fail(result);
        return -1;
    }
    return 0;
}
