/*
 * Fills a field table from the tags at the end of a file and reports what was found. Read has
 * ScanTagChain locate the tags, then takes the fields of the outermost APE tag or, when there is
 * none, of the outermost ID3v1 tag; the two are not merged. An APE tag that cannot be parsed to
 * its last item leaves the table empty and the facts marked damaged. Read does not clear the table
 * at the start, so fields already in it would mix with the tag's.
 */
#include "ape/tag/TagReader.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ape/format/ApeConstants.h"
#include "ape/format/ByteOrder.h"
#include "ape/tag/GenreNames.h"
#include "io/TextConversion.h"

namespace audiodec {

TagFacts TagReader::Read(TagFieldTable* fields) {
    TagFacts facts;
    const TagChain chain = ScanTagChain(source_, fileSize_, boundary_);
    // Counts every stacked tag, not just the one read: a file of 10000 bytes with its cut at 9500
    // gives 500.
    facts.tagBytes = fileSize_ - chain.cut;
    // Behind a damaged footer, an ID3v1 tag's fields would be saved over the APE tag's: none
    // are offered.
    if (chain.damaged) {
        facts.damaged = true;
        return facts;
    }
    facts.foundId3Tag = chain.Outermost(TagKind::Id3v1) != nullptr;
    if (const FoundTag* ape = chain.Outermost(TagKind::Ape)) {
        facts.foundApeTag = true;
        facts.apeTagVersion = ape->block.version;
        // A failure halfway has already stored the earlier fields. They are dropped and both tags
        // reported as not found, so a partial list is not taken for the whole tag.
        if (!ReadApeFields(*ape, fields)) {
            fields->Clear();
            facts.foundApeTag = false;
            facts.apeTagVersion = -1;
            facts.foundId3Tag = false;
            facts.damaged = true;
        }
    } else if (const FoundTag* id3 = chain.Outermost(TagKind::Id3v1)) {
        uint8_t block[ID3V1_TAG_BYTES];
        if (!source_.ReadAt(id3->start, block, sizeof block)) {
            facts.foundId3Tag = false;
            facts.damaged = true;
            return facts;
        }
        ReadId3Fields(block, fields);
    }
    return facts;
}

void TagReader::ReadId3Fields(const uint8_t* block, TagFieldTable* fields) {
    struct TextField {
        const char16_t* name;
        int offset;
        int width;
    };
    // Offsets count from the "TAG" marker. The comment ends at byte 124 because ID3v1.1 uses the
    // last two of its 30 bytes for a zero and the track number.
    static constexpr TextField kTextFields[] = {
        {u"Artist", 33, 30},  {u"Album", 63, 30}, {u"Title", 3, 30},
        {u"Comment", 97, 28}, {u"Year", 93, 4},
    };
    // The text stays in the code page, as in the file; it is converted when it is read out.
    for (const TextField& field : kTextFields) {
        // One byte more than the widest field, so a full 30 characters are still terminated for
        // strlen.
        char text[31] = {};
        std::memcpy(text, block + field.offset, static_cast<size_t>(field.width));
        // Strips the padding from the end, spaces or zeros. A blank field ends up with length 0,
        // for which Store adds nothing.
        for (int i = field.width - 1; i >= 0 && (text[i] == ' ' || text[i] == '\0'); --i) {
            text[i] = '\0';
        }
        fields->Store(field.name, text, static_cast<int32_t>(std::strlen(text)), 0,
                      ValueEncoding::CodePage);
    }
    char track[8];
    const int digits = std::snprintf(track, sizeof track, "%d", static_cast<int>(block[126]));
    fields->Store(u"Track", track, digits, 0, ValueEncoding::Utf8);
    const ByteString genre = WideToUtf8(GenreName(block[127]));
    fields->Store(u"Genre", genre.get(), static_cast<int32_t>(std::strlen(genre.get())), 0,
                  ValueEncoding::Utf8);
}

bool TagReader::ReadApeFields(const FoundTag& tag, TagFieldTable* fields) {
    const int64_t areaBytes = int64_t{tag.block.tagSize} - APE_TAG_BLOCK_BYTES;
    // With no field bytes, only an item count of 0 is consistent.
    if (areaBytes == 0) {
        return tag.block.itemCount == 0;
    }
    std::vector<uint8_t> area(static_cast<size_t>(areaBytes));
    // Counted back from the tag's end, which skips a header when there is one. A tag at 5000 with
    // 68 bytes of fields, a 32-byte footer and a 32-byte header has a tagSize of 100 and 132 bytes
    // in all, so its fields start at 5032.
    const int64_t areaStart = tag.start + tag.bytes - tag.block.tagSize;
    if (!source_.ReadAt(areaStart, area.data(), static_cast<uint32_t>(areaBytes))) {
        return false;
    }
    const ValueEncoding encoding =
        tag.block.version >= 2000 ? ValueEncoding::Utf8 : ValueEncoding::CodePage;
    int64_t consumed = 0;
    // The item count ends the loop, not the end of the area. ParseField checks each item against
    // the bytes left, so consumed cannot pass areaBytes.
    for (int32_t i = 0; i < tag.block.itemCount; ++i) {
        int64_t fieldBytes = 0;
        if (!ParseField(area.data() + consumed, areaBytes - consumed, encoding, fields,
                        &fieldBytes)) {
            return false;  // the rest cannot be read: saving would lose it
        }
        consumed += fieldBytes;
    }
    return true;
}

// Reads one item: value length, flags, name, a zero, then the value. A name "Title" with a 3-byte
// value takes 8 + 5 + 1 + 3 = 17 bytes.
bool TagReader::ParseField(const uint8_t* data, int64_t remaining, ValueEncoding encoding,
                           TagFieldTable* fields, int64_t* fieldBytes) {
    *fieldBytes = 0;
    if (remaining < 8) {
        return false;
    }
    const uint32_t valueLength = LoadLE32(data);
    const uint32_t flags = LoadLE32(data + 4);
    // Sets the value's bytes aside before the name is searched, so a terminator found within this
    // room guarantees that the value fits behind it. With 20 bytes left and a 5-byte value the
    // room is 7, a name of at most 6 characters. The 64-bit sum turns an oversized length into a
    // negative room.
    const int64_t nameRoom = remaining - 8 - int64_t{valueLength};
    if (nameRoom <= 0) {
        return false;
    }
    const uint8_t* name = data + 8;
    const auto* end =
        static_cast<const uint8_t*>(std::memchr(name, 0, static_cast<size_t>(nameRoom)));
    if (end == nullptr) {
        return false;
    }
    std::u16string wideName;
    for (const uint8_t* p = name; p != end; ++p) {
        if (*p < 0x20 || *p > 0x7E) {
            return false;
        }
        // Printable ASCII only, so widening is the whole UTF-8 decoding.
        wideName.push_back(static_cast<char16_t>(*p));
    }
    *fieldBytes = 8 + (end - name) + 1 + int64_t{valueLength};
    // The length fits an int32_t, being smaller than an area sized from one. An empty value
    // succeeds without leaving a field, and a refusal by Store, such as a full table, fails the
    // whole tag.
    return fields->Store(wideName.c_str(), end + 1, static_cast<int32_t>(valueLength), flags,
                         encoding) == ERR_SUCCESS;
}

}  // namespace audiodec
