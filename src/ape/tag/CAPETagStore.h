#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ape/format/ApeConstants.h"
#include "ape/tag/CAPETagItem.h"
#include "io/CIO.h"

// The descriptive tag at the end of a file (an ID3v1 tag, or an APE tag of version 1000 or 2000),
// held in memory as at most MAX_TAG_FIELDS named fields. Borrows the file; owns its fields.
// Integer results are 0 for success and -1 for failure unless noted.
struct CAPETagStore {
  public:
    // Reads the tag at once when readNow is set, otherwise on first use.
    CAPETagStore(audiodec::CIO* io, bool readNow);
    ~CAPETagStore();
    CAPETagStore(const CAPETagStore&) = delete;
    CAPETagStore& operator=(const CAPETagStore&) = delete;

    // Empties the store and reads the file's tag; the file position is kept. Always 0.
    int ReadTag();
    // Bytes the tag occupies at the end of the file, 0 when there is none.
    int TagLength();
    // File offset of the last frame's start: tag removal and saving never cut at or before it.
    void SetAudioEndBound(int64_t absoluteOffset);

    // Index of the first field whose name matches (ASCII case ignored), or -1.
    int FindField(const char16_t* name);
    // Stores, replaces (in place) or, for a null value or length <= 0, removes a field. Refused
    // for a null name, a read-only field of that name, or a new field when the table is full.
    int StoreFieldBytes(const char16_t* name, const void* value, int32_t length, uint32_t flags,
                        audiodec::ValueEncoding encoding = audiodec::ValueEncoding::Utf8);
    int DeleteFieldAt(int index);
    void DropAllFields();
    // Stores text as UTF-8 with flags 0 (converted from the code page unless textIsUtf8); a null
    // or empty text removes the field (-1 when there is none), read-only or not.
    int SetFieldText(const char16_t* name, const char* text, bool textIsUtf8);
    int SetFieldWide(const char16_t* name, const char16_t* text);

    // The getters take the destination's capacity in *size and leave a length there: bytes for
    // GetFieldBytes and GetFieldText, UTF-16 units with the terminator for GetFieldWide.
    // The raw value bytes, no terminator added.
    int GetFieldBytes(const char16_t* name, void* destination, int32_t* size);
    // The value as zero-terminated UTF-16; binary fields of a version-2000 tag come raw.
    int GetFieldWide(const char16_t* name, char16_t* destination, int32_t* size);
    // The value as zero-terminated UTF-8.
    int GetFieldText(const char16_t* name, char* destination, int32_t* size);

    // Cuts every ID3v1 and APE tag off the end of the file, all or none of them; the fields stay
    // in memory unless reread. -1 when the file cannot be shortened or a tag's extent is not
    // plausible (it would reach before the file or into the audio).
    int RemoveTagFromFile(bool reread);
    // Replaces the tags at the end of the file with one version-2000 APE tag (header and
    // footer) holding the store's fields, then reads it back. The bytes before the old tags
    // are never changed. -1 on failure.
    int SaveToFile();

    // Inspection; these never start a read.
    bool TagWasRead() const { return tagRead_; }
    int FieldCount() const { return fieldCount_; }
    const audiodec::CAPETagItem* FieldAt(int index) const;
    bool FoundApeTag() const { return foundApeTag_; }
    int32_t ApeTagVersion() const { return apeTagVersion_; }
    bool FoundId3Tag() const { return foundId3Tag_; }

  private:
    void EnsureRead();
    void ReadId3Fields(const uint8_t* block);
    void ReadApeFields(int32_t tagSize, int32_t itemCount);
    // Parses one field; *fieldBytes is the bytes it occupies. 0, or -1 to stop parsing.
    int ParseField(const uint8_t* data, int64_t remaining, int64_t* fieldBytes);
    // Where the file would end with every trailing tag removed; -1 when a tag is implausible.
    int FindCutPoint(int32_t fileSize, int32_t* cutPoint);
    // True when a file cut at cut and ending in tag would begin an ID3v1 block 128 bytes
    // before its end.
    bool EndLooksLikeId3(int32_t cut, const std::vector<uint8_t>& tag);
    // The tag that saving writes at cut; empty for a store without fields.
    int BuildSavedTag(int32_t cut, std::vector<uint8_t>* tag);
    // Cuts the file at cut and appends tag; on a failed write the old tail is put back.
    int ReplaceFileTail(int32_t fileSize, int32_t cut, const std::vector<uint8_t>& tag);

    audiodec::CIO* io_;
    bool tagRead_ = false;
    int32_t tagLength_ = 0;
    int32_t fieldCount_ = 0;
    std::array<std::unique_ptr<audiodec::CAPETagItem>, audiodec::MAX_TAG_FIELDS> fields_;
    bool foundApeTag_ = false;
    int32_t apeTagVersion_ = -1;
    bool foundId3Tag_ = false;
    int64_t audioEndBound_ = -1;
};
