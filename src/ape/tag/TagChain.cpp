#include "ape/tag/TagChain.h"

#include <algorithm>
#include <cstring>

#include "ape/format/ApeConstants.h"
#include "ape/format/ByteOrder.h"

namespace audiodec {

namespace {

constexpr uint32_t MAX_ITEM_COUNT = 65536;

// A footer-only tag is whole when its field area, walked field by field by their own lengths,
// holds nothing else (our own writer pads with zeros, which may follow). Whatever the item count
// says: the point is that the bytes are a tag's, not audio.
bool FieldsFillArea(TagByteSource& source, int64_t start, const ApeTagBlock& block) {
    const int64_t areaBytes = int64_t{block.tagSize} - APE_TAG_BLOCK_BYTES;
    std::vector<uint8_t> area(static_cast<size_t>(areaBytes));
    if (areaBytes > 0 && !source.ReadAt(start, area.data(), static_cast<uint32_t>(areaBytes))) {
        return false;
    }
    int64_t at = 0;
    for (;;) {
        const int64_t remaining = areaBytes - at;
        if (remaining < 8) {
            break;
        }
        const uint8_t* item = area.data() + at;
        const int64_t valueBytes = LoadLE32(item);
        const int64_t nameRoom = remaining - 8 - valueBytes;
        if (nameRoom <= 0) {
            break;
        }
        const void* end = std::memchr(item + 8, 0, static_cast<size_t>(nameRoom));
        if (end == nullptr) {
            break;
        }
        at += 8 + (static_cast<const uint8_t*>(end) - (item + 8)) + 1 + valueBytes;
    }
    return std::all_of(area.begin() + at, area.end(), [](uint8_t b) { return b == 0; });
}

bool HeaderMatches(TagByteSource& source, int64_t start, const ApeTagBlock& footer) {
    uint8_t bytes[APE_TAG_BLOCK_BYTES];
    ApeTagBlock header;
    return source.ReadAt(start, bytes, sizeof bytes) && ParseApeTagBlock(bytes, &header) &&
           (header.flags & TAG_BLOCK_IS_HEADER) != 0 && header.tagSize == footer.tagSize &&
           header.itemCount == footer.itemCount;
}

// A header must match its footer wherever the tag has one. Where the audio's end is only a
// lower bound, a footer-only tag must also be filled by its fields.
bool IsWhole(TagByteSource& source, int64_t start, const ApeTagBlock& block, bool exactBoundary) {
    if ((block.flags & TAG_HAS_HEADER) != 0) {
        return HeaderMatches(source, start, block);
    }
    return exactBoundary || FieldsFillArea(source, start, block);
}

// Where a footer's tag begins by its own numbers, whatever they are.
int64_t AnnouncedStart(const uint8_t* footer, int64_t end) {
    const int64_t header = (LoadLE32(footer + 20) & TAG_HAS_HEADER) != 0 ? APE_TAG_BLOCK_BYTES : 0;
    return end - int64_t{LoadLE32(footer + 12)} - header;
}

}  // namespace

int64_t ApeTagBlock::Extent() const {
    return int64_t{tagSize} + ((flags & TAG_HAS_HEADER) != 0 ? APE_TAG_BLOCK_BYTES : 0);
}

bool ParseApeTagBlock(const uint8_t* bytes, ApeTagBlock* block) {
    if (std::memcmp(bytes, APE_TAG_ID, 8) != 0) {
        return false;
    }
    const uint32_t tagSize = LoadLE32(bytes + 12);
    const uint32_t itemCount = LoadLE32(bytes + 16);
    const int64_t fieldArea = int64_t{tagSize} - APE_TAG_BLOCK_BYTES;
    block->version = static_cast<int32_t>(LoadLE32(bytes + 8));
    block->flags = LoadLE32(bytes + 20);
    if (block->version > 2000 || itemCount > MAX_ITEM_COUNT || fieldArea < 0 ||
        fieldArea > APE_TAG_MAX_FIELD_AREA_BYTES) {
        return false;
    }
    block->tagSize = static_cast<int32_t>(tagSize);
    block->itemCount = static_cast<int32_t>(itemCount);
    return true;
}

const FoundTag* TagChain::Outermost(TagKind kind) const {
    for (const FoundTag& tag : tags) {
        if (tag.kind == kind) {
            return &tag;
        }
    }
    return nullptr;
}

TagChain ScanTagChain(TagByteSource& source, int64_t fileSize, const AudioBoundary& boundary) {
    TagChain chain;
    const int64_t floor = std::max<int64_t>(boundary.end, 0);
    int64_t end = fileSize;
    while (chain.tags.size() < MAX_STACKED_TAGS) {
        uint8_t bytes[APE_TAG_BLOCK_BYTES];
        // A footer first: the bytes 128 before its end belong to its tag, whatever they read.
        if (end - APE_TAG_BLOCK_BYTES >= floor &&
            source.ReadAt(end - APE_TAG_BLOCK_BYTES, bytes, sizeof bytes) &&
            std::memcmp(bytes, APE_TAG_ID, 8) == 0 &&
            (LoadLE32(bytes + 20) & TAG_BLOCK_IS_HEADER) == 0) {
            ApeTagBlock block;
            const bool parsed = ParseApeTagBlock(bytes, &block);
            const int64_t start = AnnouncedStart(bytes, end);
            // A tag that would begin before the file or inside the audio is forged or damaged:
            // taking it for a tag would cut or hide audio; one not whole would lose its rest.
            if (!parsed || start < floor || !IsWhole(source, start, block, boundary.exact)) {
                chain.damaged = true;
                chain.damagedStart = start;
                chain.damagedEnd = end;
                break;
            }
            chain.tags.push_back({TagKind::Ape, start, end - start, block});
            end = start;
            continue;
        }
        if (end - ID3V1_TAG_BYTES >= floor && source.ReadAt(end - ID3V1_TAG_BYTES, bytes, 3) &&
            std::memcmp(bytes, "TAG", 3) == 0) {
            end -= ID3V1_TAG_BYTES;
            chain.tags.push_back({TagKind::Id3v1, end, ID3V1_TAG_BYTES, {}});
            continue;
        }
        break;
    }
    chain.cut = end;
    return chain;
}

}  // namespace audiodec
