/*
 * Lays fields out one after another in a growing byte area, then wraps that area between a header
 * and a footer of the same layout. Finish changes nothing it has gathered, so a caller can try
 * several paddings on the same fields.
 */
#include "ape/tag/TagWriter.h"

#include <cstring>

#include "ape/format/ApeConstants.h"
#include "ape/format/ByteOrder.h"

namespace audiodec {

namespace {

// Room is kept for the few bytes of padding that Finish may add.
constexpr size_t MAX_FIELD_AREA_BYTES = APE_TAG_MAX_FIELD_AREA_BYTES - 16;

void AppendLE32(std::vector<uint8_t>* out, uint32_t value) {
    uint8_t bytes[4];
    StoreLE32(bytes, value);
    out->insert(out->end(), bytes, bytes + 4);
}

// The size counts the field area and one 32-byte block, though a tag has two: an area of 67 bytes
// is written as 99 while the tag takes 131.
void AppendBlock(std::vector<uint8_t>* out, size_t fieldAreaBytes, int itemCount, uint32_t flags) {
    out->insert(out->end(), APE_TAG_ID, APE_TAG_ID + 8);
    AppendLE32(out, static_cast<uint32_t>(APE_TAG_VERSION_WRITTEN));
    AppendLE32(out, static_cast<uint32_t>(fieldAreaBytes + APE_TAG_BLOCK_BYTES));
    AppendLE32(out, static_cast<uint32_t>(itemCount));
    AppendLE32(out, flags);
    out->insert(out->end(), 8, 0);
}

}  // namespace

int TagWriter::Add(const CAPETagItem& item) {
    for (char16_t c : item.Name()) {
        if (c < 0x20 || c > 0x7E) {
            return -1;
        }
    }
    const uint8_t* value = item.Value();
    const auto length = static_cast<size_t>(item.ValueLength());
    // Two 4-byte words, the name, its zero and the value: a 5-character name with 10 bytes takes
    // 24.
    const size_t fieldBytes = 8 + item.Name().size() + 1 + length;
    if (length == 0 || fieldBytes > MAX_FIELD_AREA_BYTES - fieldArea_.size()) {
        return -1;
    }
    // After this no append below allocates, so running out of memory cannot leave half a field in
    // the area.
    fieldArea_.reserve(fieldArea_.size() + fieldBytes);
    AppendLE32(&fieldArea_, static_cast<uint32_t>(length));
    AppendLE32(&fieldArea_, item.Flags());
    for (char16_t c : item.Name()) {
        fieldArea_.push_back(static_cast<uint8_t>(c));
    }
    fieldArea_.push_back(0);
    fieldArea_.insert(fieldArea_.end(), value, value + length);
    ++itemCount_;
    return 0;
}

std::vector<uint8_t> TagWriter::Finish(int padding) const {
    const size_t areaBytes = fieldArea_.size() + static_cast<size_t>(padding > 0 ? padding : 0);
    std::vector<uint8_t> tag;
    tag.reserve(areaBytes + size_t{2} * APE_TAG_BLOCK_BYTES);
    AppendBlock(&tag, areaBytes, itemCount_, TAG_HAS_HEADER | TAG_BLOCK_IS_HEADER);
    tag.insert(tag.end(), fieldArea_.begin(), fieldArea_.end());
    tag.resize(APE_TAG_BLOCK_BYTES + areaBytes, 0);
    AppendBlock(&tag, areaBytes, itemCount_, TAG_HAS_HEADER);
    return tag;
}

}  // namespace audiodec
