#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiodec {

// Item flag bits; bits outside these are kept as read.
inline constexpr uint32_t ITEM_READ_ONLY = 0x1;
inline constexpr uint32_t ITEM_KIND_MASK = 0x6;
// The kind bits of a binary value.
inline constexpr uint32_t ITEM_BINARY = 0x2;

// How the bytes of a text value are encoded, so that reading can decode them.
enum class ValueEncoding : uint8_t {
    Utf8,      // version-2000 tags and every value the host sets
    CodePage,  // version-1000 tags and ID3v1 tags: the 8-bit code page, as in the file
};

// One named field of a tag. The value is kept with two zero bytes after it, so that a text value
// is terminated both as an 8-bit and as a 16-bit string.
class CAPETagItem {
  public:
    CAPETagItem(std::u16string name, const uint8_t* value, int32_t length, uint32_t flags,
                ValueEncoding encoding);

    const std::u16string& Name() const { return name_; }
    // valueLength bytes followed by two zero bytes.
    const uint8_t* Value() const { return value_.data(); }
    int32_t ValueLength() const { return static_cast<int32_t>(value_.size() - 2); }
    uint32_t Flags() const { return flags_; }
    ValueEncoding Encoding() const { return encoding_; }
    bool IsReadOnly() const { return (flags_ & ITEM_READ_ONLY) != 0; }
    bool IsText() const { return (flags_ & ITEM_KIND_MASK) == 0; }

  private:
    std::u16string name_;
    std::vector<uint8_t> value_;
    uint32_t flags_;
    ValueEncoding encoding_;
};

}  // namespace audiodec
