#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ape/format/ApeConstants.h"
#include "ape/tag/CAPETagItem.h"
#include "io/ErrorCodes.h"

namespace audiodec {

// True for a key an APE tag may hold: 2 to 255 printable ASCII characters, and none of "ID3",
// "TAG", "OggS" and "MP+" (in any case), which readers take for other formats' markers.
bool IsValidApeKey(const char16_t* name);

// How a text value is read out: version-2000 tags hand out binary values raw through the
// UTF-16 getter, and code-page text needs its code page.
struct FieldReading {
    bool rawBinary = false;
    const char* codePage = nullptr;
};

// The table of a tag's fields: at most MAX_TAG_FIELDS, in reading or insertion order, names
// compared with ASCII case ignored. Owns its items.
class TagFieldTable {
  public:
    int Count() const { return count_; }
    const CAPETagItem* At(int index) const;
    // Index of the first field whose name matches, or -1 (also for a null name).
    int Find(const char16_t* name) const;
    // Stores or replaces (in place, taking the new spelling) a field; a null value or a length of
    // 0 or less removes it (no such field: nothing to do). ERR_BAD_ARGUMENT for a null name,
    // ERR_ACCESS for a read-only field of that name, ERR_TOO_LARGE for a new field in a full
    // table; the table is then unchanged.
    ErrorCode Store(const char16_t* name, const void* value, int32_t length, uint32_t flags,
                    ValueEncoding encoding);
    // ERR_BAD_ARGUMENT for an index outside the table.
    ErrorCode DeleteAt(int index);
    void Clear();
    void Swap(TagFieldTable& other) noexcept;

    // The classic getters: *size is the destination's capacity on entry and a length on return
    // (bytes for GetBytes and GetText, UTF-16 units with the terminator for GetWide); 0 or -1.
    int GetBytes(const char16_t* name, void* destination, int32_t* size) const;
    int GetWide(const char16_t* name, char16_t* destination, int32_t* size,
                const FieldReading& reading) const;
    int GetText(const char16_t* name, char* destination, int32_t* size,
                const FieldReading& reading) const;

    // The value as a host sees it: text as UTF-8 (code-page text converted), binary values as
    // they are. Empty for a missing field.
    std::vector<uint8_t> HostValue(int index, const char* codePage) const;

  private:
    std::array<std::unique_ptr<CAPETagItem>, MAX_TAG_FIELDS> items_;
    int count_ = 0;
};

}  // namespace audiodec
