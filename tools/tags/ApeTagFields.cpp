/*
 * Copies the fields of a library tag store into plain TagField values and finds one of them by
 * name, ignoring case. The copies own their bytes, so later changes to the store do not reach
 * them.
 */
#include "tags/ApeTagFields.h"

#include <algorithm>
#include <cctype>

#include "Text.h"

namespace audiodec::cli {

std::vector<TagField> ReadTagFields(CAPETagStore* tag) {
    std::vector<TagField> fields;
    if (tag == nullptr) {
        return fields;
    }
    const int count = ApeDecoderTagGetFieldCount(tag);
    for (int i = 0; i < count; ++i) {
        // Room for a key of 255 characters, the longest an APE tag takes, and its closing zero. A
        // field whose name, size or bytes cannot be read is skipped, so the list can be shorter
        // than count.
        char16_t name[256];
        if (ApeDecoderTagGetFieldName(tag, i, name, 256) < 0) {
            continue;
        }
        TagField field;
        field.name = ToUtf8(name);
        field.binary = ApeDecoderTagIsBinary(tag, name) == 1;
        const int size = ApeDecoderTagGetFieldSize(tag, name);
        if (size < 0) {
            continue;
        }
        // The size comes from the tag the library read, itself bounded by the file.
        field.value.resize(static_cast<size_t>(size));
        const int copied =
            size == 0 ? 0 : ApeDecoderTagGetFieldBytes(tag, name, field.value.data(), size);
        if (copied < 0) {
            continue;
        }
        field.value.resize(static_cast<size_t>(copied));
        fields.push_back(std::move(field));
    }
    return fields;
}

// The result points into fields, so it holds only while that vector lives unchanged.
const TagField* FindTagField(const std::vector<TagField>& fields, const std::string& name) {
    for (const TagField& field : fields) {
        if (field.name.size() == name.size() &&
            std::equal(name.begin(), name.end(), field.name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return &field;
        }
    }
    return nullptr;
}

}  // namespace audiodec::cli
