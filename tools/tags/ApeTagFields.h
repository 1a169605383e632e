#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audiodec.h"

namespace audiodec::cli {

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
