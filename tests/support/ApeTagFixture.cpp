/*
 * Packs tag fields into APE tags and builds ID3v1 blocks, for tests that need tags with chosen or
 * forged numbers. ApeTag lays out the field area once and frames it with an optional header and a
 * footer, both written by PutBlock with the same size and count.
 */
#include "support/ApeTagFixture.h"

#include <algorithm>

namespace audiodec::test {

namespace {

void PutLE32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Writes 32 bytes: the 8-byte id, four numbers and 8 reserved zeros.
void PutBlock(std::vector<uint8_t>* out, int32_t version, int32_t tagSize, int32_t itemCount,
              uint32_t flags) {
    const std::string id = "APETAGEX";
    out->insert(out->end(), id.begin(), id.end());
    PutLE32(out, static_cast<uint32_t>(version));
    PutLE32(out, static_cast<uint32_t>(tagSize));
    PutLE32(out, static_cast<uint32_t>(itemCount));
    PutLE32(out, flags);
    out->insert(out->end(), 8, 0);
}

}  // namespace

std::vector<uint8_t> AsBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TagFieldDef TextField(const std::string& name, const std::string& value, uint32_t flags) {
    return {name, AsBytes(value), flags};
}

std::vector<uint8_t> ApeFieldArea(const std::vector<TagFieldDef>& fields) {
    std::vector<uint8_t> area;
    for (const TagFieldDef& field : fields) {
        // A field is its value size, flags, zero-ended name and value. The size counts the value
        // alone, so a value may hold zeros.
        PutLE32(&area, static_cast<uint32_t>(field.value.size()));
        PutLE32(&area, field.flags);
        area.insert(area.end(), field.name.begin(), field.name.end());
        area.push_back(0);
        area.insert(area.end(), field.value.begin(), field.value.end());
    }
    return area;
}

std::vector<uint8_t> ApeTag(const std::vector<TagFieldDef>& fields, const ApeTagOptions& options) {
    const std::vector<uint8_t> area = ApeFieldArea(fields);
    // The size covers the fields and the footer but not the header: 50 field bytes give 82, with
    // or without a header.
    const int32_t tagSize = options.tagSize.value_or(static_cast<int32_t>(area.size() + 32));
    const int32_t itemCount = options.itemCount.value_or(static_cast<int32_t>(fields.size()));
    // Bit 31 says the tag has a header and is set in both blocks; bit 29 marks the block that is
    // the header.
    const uint32_t hasHeader = options.withHeader ? 0x80000000u : 0;
    std::vector<uint8_t> tag;
    if (options.withHeader) {
        PutBlock(&tag, options.version, tagSize, itemCount, hasHeader | 0x20000000u);
    }
    tag.insert(tag.end(), area.begin(), area.end());
    PutBlock(&tag, options.version, tagSize, itemCount, hasHeader | options.extraFooterFlags);
    return tag;
}

std::vector<uint8_t> Id3v1Tag(const Id3v1Fields& fields) {
    std::vector<uint8_t> tag(128, 0);
    // Copies at most width bytes; the rest stay zero, and a text of full width has no terminator.
    auto put = [&tag](size_t offset, size_t width, const std::string& text) {
        std::copy_n(text.begin(), std::min(width, text.size()),
                    tag.begin() + static_cast<std::ptrdiff_t>(offset));
    };
    put(0, 3, "TAG");
    put(3, 30, fields.title);
    put(33, 30, fields.artist);
    put(63, 30, fields.album);
    put(93, 4, fields.year);
    // Stopping at 28 leaves byte 125 zero, which is how ID3v1.1 shows that byte 126 is a track
    // number.
    put(97, 28, fields.comment);
    tag[126] = fields.track;
    tag[127] = fields.genre;
    return tag;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<uint8_t> Picture(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> picture(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : picture) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte, since the low bits of such a generator repeat after short periods.
        b = static_cast<uint8_t>(x >> 24);
    }
    return picture;
}

}  // namespace audiodec::test
