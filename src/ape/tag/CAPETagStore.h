#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ape/tag/CAPETagItem.h"
#include "ape/tag/ExactAudioEnd.h"
#include "ape/tag/FileTailEditor.h"
#include "ape/tag/TagChain.h"
#include "ape/tag/TagFieldTable.h"
#include "ape/tag/TagFileSystem.h"
#include "ape/tag/TagReader.h"
#include "io/CIO.h"
#include "io/ErrorCodes.h"
#include "io/FileIdentity.h"
#include "io/TextConversion.h"

// The descriptive tag at the end of a file (an ID3v1 tag, or an APE tag of version 1000 or 2000,
// or both), held in memory as at most MAX_TAG_FIELDS named fields; what the tag exports work on.
// Reading is TagReader's, the table TagFieldTable', editing the file FileTailEditor's.
// Borrows the file; owns its fields. Integer results are 0 for success and -1 for failure unless
// noted; a failure's cause is kept (LastError).
struct CAPETagStore {
  public:
    // Reads the tag at once when readNow is set, otherwise on first use. A file opened by path
    // (CWinFileIO) can be edited; any other input only read.
    CAPETagStore(audiodec::CIO* io, bool readNow);
    ~CAPETagStore();
    CAPETagStore(const CAPETagStore&) = delete;
    CAPETagStore& operator=(const CAPETagStore&) = delete;

    // Where the audio ends (see AudioBoundary); set before the tag is read, it decides what
    // counts as a tag. Without it, only the start of the file bounds the tags.
    void SetAudioBoundary(const audiodec::AudioBoundary& boundary);
    // Where the boundary is only a lower bound, editing asks `finder` for the exact end first
    // (once; a failure is asked again next time) and refuses the edit when it cannot be had.
    // Reading never asks: a tag found past the lower bound is read as before.
    void SetExactAudioEnd(std::unique_ptr<audiodec::ExactAudioEnd> finder);
    // The code page of version-1000 APE tags and ID3v1 tags; read out at each conversion.
    void SetCodePage(const audiodec::CodePageName& codePage) noexcept { codePage_ = codePage; }

    // Empties the store and reads the file's tag; the file position is kept. Always 0.
    int ReadTag();
    // Bytes the tags occupy at the end of the file (all of them when several are stacked), 0
    // when there is none; the tag as it was read, also after RemoveTagFromFile.
    int TagLength();
    // Where the audio data ends now: the exact boundary where the header stores it (or an edit
    // found it), otherwise where the tags at the end of the file begin, looked up at this call.
    int64_t AudioEnd();

    // Index of the first field whose name matches (ASCII case ignored), or -1.
    int FindField(const char16_t* name);
    // Stores, replaces (in place) or, for a null value or length <= 0, removes a field. Refused
    // for a null name, a read-only field of that name, or a new field when the table is full.
    int StoreFieldBytes(const char16_t* name, const void* value, int32_t length, uint32_t flags,
                        audiodec::ValueEncoding encoding = audiodec::ValueEncoding::Utf8);
    int DeleteFieldAt(int index);
    void DropAllFields();
    // Stores text with flags 0, as UTF-8 or (textIsUtf8 false) in the code page; a null or
    // empty text removes the field (-1 when there is none), read-only or not.
    int SetFieldText(const char16_t* name, const char* text, bool textIsUtf8);
    int SetFieldWide(const char16_t* name, const char16_t* text);

    // The classic getters take the destination's capacity in *size and leave a length there:
    // bytes for GetFieldBytes and GetFieldText, UTF-16 units with the terminator for
    // GetFieldWide. The raw value bytes, no terminator added.
    int GetFieldBytes(const char16_t* name, void* destination, int32_t* size);
    // The value as zero-terminated UTF-16; binary fields of a version-2000 tag come raw.
    int GetFieldWide(const char16_t* name, char16_t* destination, int32_t* size);
    // The value as zero-terminated UTF-8.
    int GetFieldText(const char16_t* name, char* destination, int32_t* size);

    // The host's setters and getters: keys checked as APE keys (IsValidApeKey) where a value is
    // stored, values as the host sees them (text as UTF-8, binary as it is). ERR_BAD_ARGUMENT
    // for a bad key, size or destination, ERR_ACCESS for a read-only field, ERR_TOO_LARGE for a
    // full table or a value no tag can hold, ERR_UNDEFINED for a missing field.
    audiodec::ErrorCode SetHostText(const char16_t* name, const char* utf8);
    audiodec::ErrorCode SetHostBinary(const char16_t* name, const void* bytes, int32_t size);
    // A text field of exactly `size` bytes of UTF-8, zero bytes separating several values; size
    // 0 removes the field.
    audiodec::ErrorCode SetHostTextValues(const char16_t* name, const char* utf8, int32_t size);
    audiodec::ErrorCode HostValueSize(const char16_t* name, int32_t* size);
    audiodec::ErrorCode CopyHostValue(const char16_t* name, void* destination, int32_t capacity,
                                      int32_t* copied);
    audiodec::ErrorCode IsBinaryField(const char16_t* name, bool* binary);

    // Cuts every ID3v1 and APE tag off the end of the file, all of them or none; the fields stay
    // in memory unless reread. Refused (ERR_DAMAGED) where the end holds a tag that cannot be
    // read whole, so no audio byte and no unread field is ever cut, and where the exact end of the
    // audio is needed and cannot be found (the finder's cause); ERR_UNSUPPORTED for an input
    // without a file.
    int RemoveTagFromFile(bool reread);
    // Removal on explicit request of a tag that cannot be read whole (DamagedTagFound): cuts the
    // file where the damaged footer says its tag begins (what follows it goes too), and reads the
    // end again. Refused (ERR_DAMAGED) where that start lies before the end of the audio or past
    // the footer, so that no audio byte is ever cut. An undamaged tag is removed as by
    // RemoveTagFromFile.
    int RemoveDamagedTag();
    // Replaces the tags at the end of the file with one version-2000 APE tag (header and
    // footer) holding the store's fields (none: the tags are removed), crash-safely (see
    // FileTailEditor). The bytes before the old tags are never changed. A failed save leaves
    // the fields as they were, so a retry saves the same; when the file holds the new tag (also
    // after a failure past that point) the store describes it: code-page text becomes UTF-8,
    // the tag is an APE tag of version 2000.
    int SaveToFile();
    // What the file holds after the latest RemoveTagFromFile or SaveToFile.
    audiodec::TagFileState FileState() const { return fileState_; }
    // After the latest save that succeeded: why the folder could not be synced with the new tag
    // in place; ERR_SUCCESS when it was (and after any other edit).
    audiodec::ErrorCode FolderSyncError() const { return folderSyncError_; }
    // The latest failure's cause; ERR_SUCCESS when there was none. NoteFailure records one.
    audiodec::ErrorCode LastError() const { return lastError_; }
    void NoteFailure(audiodec::ErrorCode cause) noexcept { lastError_ = cause; }

    // What saving would write, without writing: the cut and the new tag (empty: a cut only).
    // Works on any input (memory too), for checks of the layout.
    audiodec::ErrorCode PlanSave(int64_t* cut, std::vector<uint8_t>* tag);

    // Inspection; these never start a read.
    bool TagWasRead() const { return tagRead_; }
    int FieldCount() const { return fields_.Count(); }
    const audiodec::CAPETagItem* FieldAt(int index) const { return fields_.At(index); }
    bool FoundApeTag() const { return facts_.foundApeTag; }
    int32_t ApeTagVersion() const { return facts_.apeTagVersion; }
    bool FoundId3Tag() const { return facts_.foundId3Tag; }
    // The end of the file holds a tag that cannot be read whole (see TagFacts::damaged): reading
    // reported none, setting fields and editing the file are refused (ERR_DAMAGED), and only
    // RemoveDamagedTag cuts it.
    bool DamagedTagFound() const { return facts_.damaged; }

    // Tests replace the system calls of editing (to fail or shorten some); null restores them.
    void SetFileSystemForTesting(const audiodec::TagFileSystem* system);

  private:
    // Stores a host's value with the item flags given (text 0, binary ITEM_BINARY).
    audiodec::ErrorCode SetHostValue(const char16_t* name, const void* bytes, int32_t size,
                                     uint32_t flags);
    void EnsureRead();
    audiodec::FieldReading Reading() const;
    // The fields as saving writes them, the cut and the new tag, from the file's end as source
    // shows it.
    audiodec::ErrorCode Plan(audiodec::TagByteSource& source, int64_t fileSize,
                             audiodec::TagFieldTable* saved, int64_t* cut,
                             std::vector<uint8_t>* tag);
    enum class Change : uint8_t { Save, Remove, RemoveDamaged };
    audiodec::ErrorCode Edit(Change change);
    // Makes the boundary exact where a finder can: before anything is cut.
    audiodec::ErrorCode EnsureExactBoundary();
    audiodec::ErrorCode Fail(audiodec::ErrorCode cause);

    audiodec::CIO* io_;
    bool tagRead_ = false;
    audiodec::TagFieldTable fields_;
    audiodec::TagFacts facts_;
    audiodec::AudioBoundary boundary_;
    bool boundaryFromStream_ = false;
    std::unique_ptr<audiodec::ExactAudioEnd> exactEnd_;
    audiodec::CodePageName codePage_;
    audiodec::FileIdentity identity_;
    audiodec::TagFileState fileState_ = audiodec::TagFileState::Old;
    audiodec::ErrorCode folderSyncError_ = audiodec::ERR_SUCCESS;
    audiodec::ErrorCode lastError_ = audiodec::ERR_SUCCESS;
    const audiodec::TagFileSystem* system_;
};
