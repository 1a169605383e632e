/*
 * Keeps a tag's fields packed in the first count_ slots of a fixed array and reads their values
 * out in several encodings. Store, DeleteAt, Clear and Swap keep slots and count in step, and the
 * getters reach an item by passing the result of Find to At. GetText is built on GetWide, which
 * decodes text itself but hands raw binary values to GetBytes. Pointers from At stay owned by the
 * table and die when their field is replaced or removed.
 */
#include "ape/tag/TagFieldTable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "io/TextConversion.h"

namespace audiodec {

namespace {

bool NamesEqualIgnoringAsciiCase(const std::u16string& a, const char16_t* b) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
        // The zero test comes first so that b is never read past its terminator when it is the
        // shorter name.
        if (b[i] == 0 || FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) {
            return false;
        }
    }
    // Both names must end together: "Art" matches the start of "Artist" but is refused here.
    return b[i] == 0;
}

bool EqualsIgnoringAsciiCase(const char16_t* name, const char* reserved) {
    size_t i = 0;
    for (; reserved[i] != '\0'; ++i) {
        if (name[i] == 0 ||
            FoldAsciiCase(name[i]) != FoldAsciiCase(static_cast<char16_t>(reserved[i]))) {
            return false;
        }
    }
    return name[i] == 0;
}

// Code-page text as UTF-8, segment by segment so that zero-separated lists survive.
std::vector<uint8_t> CodePageToUtf8(const uint8_t* value, int32_t length, const char* codePage) {
    std::vector<uint8_t> out;
    int32_t start = 0;
    // For "A", zero, "B" (length 3) the segments start at 0 and 2, and start becomes 4, which ends
    // the loop. When the value ends in a zero, the last segment is the empty one at value[length],
    // which is readable because of the stored terminator.
    while (start <= length) {
        int32_t stop = start;
        while (stop < length && value[stop] != 0) {
            ++stop;
        }
        // The stored value is zero-terminated, so each segment is too.
        const ByteString utf8 = AnsiToUtf8(reinterpret_cast<const char*>(value + start), codePage);
        out.insert(out.end(), utf8.get(), utf8.get() + std::strlen(utf8.get()));
        // Only zeros found inside the value are put back, so the list keeps its number of
        // separators and gains no terminator.
        if (stop < length) {
            out.push_back(0);
        }
        start = stop + 1;
    }
    return out;
}

}  // namespace

bool IsValidApeKey(const char16_t* name) {
    if (name == nullptr) {
        return false;
    }
    size_t length = 0;
    for (; name[length] != 0; ++length) {
        // length is the index of the character being tested: the 255th, at index 254, still passes
        // and a 256th is refused, which also ends the walk over a very long name.
        if (name[length] < 0x20 || name[length] > 0x7E || length >= 255) {
            return false;
        }
    }
    if (length < 2) {
        return false;
    }
    // Whole names are compared, so "tag" is refused while "Tag2" is accepted.
    for (const char* reserved : {"ID3", "TAG", "OggS", "MP+"}) {
        if (EqualsIgnoringAsciiCase(name, reserved)) {
            return false;
        }
    }
    return true;
}

// Accepts the -1 of a failed Find, so callers can chain the two without a check between them.
const CAPETagItem* TagFieldTable::At(int index) const {
    return index >= 0 && index < count_ ? items_[static_cast<size_t>(index)].get() : nullptr;
}

int TagFieldTable::Find(const char16_t* name) const {
    if (name == nullptr) {
        return -1;
    }
    for (int i = 0; i < count_; ++i) {
        if (NamesEqualIgnoringAsciiCase(items_[static_cast<size_t>(i)]->Name(), name)) {
            return i;
        }
    }
    return -1;
}

// Looks the name up first, so names differing only in ASCII case share one slot: storing "title"
// replaces "Title" where it stands. This keeps names unique in the table, which is why Find may
// stop at its first match.
ErrorCode TagFieldTable::Store(const char16_t* name, const void* value, int32_t length,
                               uint32_t flags, ValueEncoding encoding) {
    if (name == nullptr) {
        return ERR_BAD_ARGUMENT;
    }
    const bool removing = value == nullptr || length <= 0;
    int index = Find(name);
    if (index >= 0) {
        // Tested before the removal branch, so a read-only field can be neither replaced nor
        // removed by name.
        if (items_[static_cast<size_t>(index)]->IsReadOnly()) {
            return ERR_ACCESS;
        }
        if (removing) {
            return DeleteAt(index);
        }
    } else {
        if (removing) {
            return ERR_SUCCESS;
        }
        // Reached only for a new name; replacing a field still works in a full table.
        if (count_ >= MAX_TAG_FIELDS) {
            return ERR_TOO_LARGE;
        }
        index = count_;
    }
    // The new item is complete before the assignment frees the old one, and count_ grows only
    // afterwards, so an allocation that throws leaves the table as it was.
    items_[static_cast<size_t>(index)] = std::make_unique<CAPETagItem>(
        std::u16string(name), static_cast<const uint8_t*>(value), length, flags, encoding);
    if (index == count_) {
        ++count_;
    }
    return ERR_SUCCESS;
}

ErrorCode TagFieldTable::DeleteAt(int index) {
    if (index < 0 || index >= count_) {
        return ERR_BAD_ARGUMENT;
    }
    // Closes the gap to keep the order and the packing: deleting 1 of 4 moves items 2 and 3 to
    // slots 1 and 2. Deleting the last field moves nothing, and then it is the reset that frees
    // it.
    auto first = items_.begin() + index;
    std::move(first + 1, items_.begin() + count_, first);
    items_[static_cast<size_t>(count_ - 1)].reset();
    --count_;
    return ERR_SUCCESS;
}

void TagFieldTable::Clear() {
    for (auto& item : items_) {
        item.reset();
    }
    count_ = 0;
}

// Only ownership changes hands: item pointers taken before stay valid, but the other table now
// owns them.
void TagFieldTable::Swap(TagFieldTable& other) noexcept {
    items_.swap(other.items_);
    std::swap(count_, other.count_);
}

int TagFieldTable::GetBytes(const char16_t* name, void* destination, int32_t* size) const {
    if (size == nullptr || *size <= 0 || destination == nullptr) {
        return -1;
    }
    const CAPETagItem* item = At(Find(name));
    if (item == nullptr) {
        // A missing field gives a size of 0, while a value that does not fit gives the size it
        // needs, so a caller can tell them apart and retry. The destination is zeroed in both
        // cases.
        std::memset(destination, 0, static_cast<size_t>(*size));
        *size = 0;
        return -1;
    }
    if (item->ValueLength() > *size) {
        std::memset(destination, 0, static_cast<size_t>(*size));
        *size = item->ValueLength();
        return -1;
    }
    *size = item->ValueLength();
    std::memcpy(destination, item->Value(), static_cast<size_t>(item->ValueLength()));
    return 0;
}

int TagFieldTable::GetWide(const char16_t* name, char16_t* destination, int32_t* size,
                           const FieldReading& reading) const {
    if (size == nullptr || *size <= 0 || destination == nullptr) {
        return -1;
    }
    const CAPETagItem* item = At(Find(name));
    if (item == nullptr) {
        std::fill_n(destination, *size, u'\0');
        *size = 0;
        return -1;
    }
    if (!item->IsText() && reading.rawBinary) {
        std::fill_n(destination, *size, u'\0');
        // Capacity in bytes, less one unit that GetBytes cannot reach and the fill above has
        // zeroed as terminator. Ten units offer 18 bytes, and a 6-byte value then reports 4 units.
        const int64_t byteCapacity = int64_t{*size} * 2 - 2;
        int32_t bytes = static_cast<int32_t>(
            std::min<int64_t>(byteCapacity, std::numeric_limits<int32_t>::max()));
        const int result = GetBytes(name, destination, &bytes);
        *size = bytes / 2 + 1;
        return result;
    }
    const char* raw = reinterpret_cast<const char*>(item->Value());
    // The converters are given no length, so a zero-separated list is read only up to its first
    // zero.
    const WideString text = item->Encoding() == ValueEncoding::CodePage
                                ? AnsiToWide(raw, reading.codePage)
                                : Utf8ToWide(raw);
    const size_t needed = std::char_traits<char16_t>::length(text.get()) + 1;
    const int32_t capacity = *size;
    *size = static_cast<int32_t>(needed);
    // The needed size is already in *size, so the caller can retry with a larger buffer; the
    // destination is left untouched.
    if (needed > static_cast<size_t>(capacity)) {
        return -1;
    }
    std::copy_n(text.get(), needed, destination);
    return 0;
}

int TagFieldTable::GetText(const char16_t* name, char* destination, int32_t* size,
                           const FieldReading& reading) const {
    if (size == nullptr || *size <= 0 || destination == nullptr) {
        return -1;
    }
    const int32_t capacity = *size;
    // The work buffer needs no more units than the value has bytes (plus room for the raw
    // path's terminator); a larger one would give the same results, so a host's inflated
    // capacity cannot make us allocate without bound.
    const CAPETagItem* item = At(Find(name));
    // A 5-byte value asked for with a capacity of 1000000 gets a bound of 7 units. A missing field
    // still needs 1, as GetWide refuses a size of 0 before it looks anything up.
    const int64_t valueBound = item == nullptr ? 1 : int64_t{item->ValueLength()} + 2;
    int32_t units = static_cast<int32_t>(std::min<int64_t>(capacity, valueBound));
    std::vector<char16_t> work(static_cast<size_t>(units) + 1, u'\0');
    const int result = GetWide(name, work.data(), &units, reading);
    if (result != 0) {
        *size = units;
        return result;
    }
    const ByteString utf8 = WideToUtf8(work.data());
    const size_t length = std::strlen(utf8.get());
    // Fitting in units does not mean fitting in bytes: three euro signs take 4 units with the
    // terminator but 10 bytes of UTF-8, so a capacity of 8 passes GetWide and fails here.
    if (length + 1 > static_cast<size_t>(capacity)) {
        std::memset(destination, 0, static_cast<size_t>(capacity));
        *size = 0;
        return -1;
    }
    // The terminator is copied, but the size reported leaves it out, unlike GetWide's.
    std::memcpy(destination, utf8.get(), length + 1);
    *size = static_cast<int32_t>(length);
    return 0;
}

std::vector<uint8_t> TagFieldTable::HostValue(int index, const char* codePage) const {
    const CAPETagItem* item = At(index);
    if (item == nullptr) {
        return {};
    }
    // UTF-8 text and binary values need no conversion and share the plain copy below.
    if (item->IsText() && item->Encoding() == ValueEncoding::CodePage) {
        return CodePageToUtf8(item->Value(), item->ValueLength(), codePage);
    }
    return {item->Value(), item->Value() + item->ValueLength()};
}

}  // namespace audiodec
