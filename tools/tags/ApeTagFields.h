#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audiodec.h"

namespace audiodec::cli {

// The most one APE tag holds, as the tag exports state it: 256 fields, in a field area of
// 16 MiB (each field its value, its name and zero byte, and 8 bytes of its own).
inline constexpr size_t kMostTagFields = 256;
inline constexpr uint64_t kMostTagFieldBytes = uint64_t{16} << 20;

// One field of an APE tag as it is stored: text (UTF-8, multi-values zero-separated) or binary.
struct TagField {
    std::string name;
    std::string value;  // the bytes: UTF-8 text, or the binary value
    bool binary = false;
};

// Every field of the tag, in the tag's order; nothing for a null tag.
std::vector<TagField> ReadTagFields(CAPETagStore* tag);

// The first field of that name (ASCII case ignored), or null.
const TagField* FindTagField(const std::vector<TagField>& fields, const std::string& name);

}  // namespace audiodec::cli
