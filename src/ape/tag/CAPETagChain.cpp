/*
 * Finds the tags stacked at the end of a file by walking backwards from its last byte. In each
 * round ScanTagChain tries an ID3v1 tag and then an APE footer at the current end, and moves the
 * end to the start of what it found, until a round finds nothing or the chain is full. The end
 * that is left is where the tags begin. ParseApeTagBlock decides whether a block is plausible;
 * where the audio end is only a lower bound, the tag must also be confirmed by its header or its
 * fields.
 */
#include "ape/tag/CAPETagChain.h"

#include <algorithm>
#include <cstring>

#include "ape/format/ApeConstants.h"
#include "ape/format/ByteOrder.h"

namespace audiodec {

namespace {

constexpr int32_t MAX_ITEM_COUNT = 65536;

// A footer-only tag is whole when its field area, walked field by field by their own lengths,
// holds nothing else (our own writer pads with zeros, which may follow). Whatever the item count
// says: the point is that the bytes are a tag's, not audio.
bool FieldsFillArea(TagByteSource& source, int64_t start, const ApeTagBlock& block) {
    // tagSize counts the footer but not a header, so this leaves the fields alone.
    // ParseApeTagBlock has already limited it, which bounds the allocation below.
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
        // Room for the name and its zero byte. With 30 bytes left and a value of 10, that is 12; a
        // value length too large for the area gives zero or less and ends the walk.
        const int64_t nameRoom = remaining - 8 - valueBytes;
        if (nameRoom <= 0) {
            break;
        }
        const void* end = std::memchr(item + 8, 0, static_cast<size_t>(nameRoom));
        if (end == nullptr) {
            break;
        }
        // A 5-letter name with a 10-byte value advances by 8 + 5 + 1 + 10 = 24. The zero byte was
        // found within nameRoom, so the step cannot pass the end of the area.
        at += 8 + (static_cast<const uint8_t*>(end) - (item + 8)) + 1 + valueBytes;
    }
    // Bytes at which the walk gave up are checked here as well, so one nonzero byte among them
    // fails the tag. An empty area passes.
    return std::all_of(area.begin() + at, area.end(), [](uint8_t b) { return b == 0; });
}

// Looks for a second block at the computed start that repeats the footer's size and item count;
// the fields themselves are not walked.
bool HeaderMatches(TagByteSource& source, int64_t start, const ApeTagBlock& footer) {
    uint8_t bytes[APE_TAG_BLOCK_BYTES];
    ApeTagBlock header;
    return source.ReadAt(start, bytes, sizeof bytes) && ParseApeTagBlock(bytes, &header) &&
           (header.flags & TAG_BLOCK_IS_HEADER) != 0 && header.tagSize == footer.tagSize &&
           header.itemCount == footer.itemCount;
}

bool IsWhole(TagByteSource& source, int64_t start, const ApeTagBlock& block) {
    return (block.flags & TAG_HAS_HEADER) != 0 ? HeaderMatches(source, start, block)
                                               : FieldsFillArea(source, start, block);
}

}  // namespace

// Bytes the whole tag takes in the file: a tagSize of 132 gives 164 with the 32-byte header and
// 132 without.
int64_t ApeTagBlock::Extent() const {
    return int64_t{tagSize} + ((flags & TAG_HAS_HEADER) != 0 ? APE_TAG_BLOCK_BYTES : 0);
}

// Fills the block as soon as the id matches, even if the limits then fail, so its content counts
// only when the result is true.
bool ParseApeTagBlock(const uint8_t* bytes, ApeTagBlock* block) {
    if (std::memcmp(bytes, APE_TAG_ID, 8) != 0) {
        return false;
    }
    block->version = static_cast<int32_t>(LoadLE32(bytes + 8));
    block->tagSize = static_cast<int32_t>(LoadLE32(bytes + 12));
    block->itemCount = static_cast<int32_t>(LoadLE32(bytes + 16));
    block->flags = LoadLE32(bytes + 20);
    const int64_t fieldArea = int64_t{block->tagSize} - APE_TAG_BLOCK_BYTES;
    return block->version <= 2000 && block->itemCount <= MAX_ITEM_COUNT && fieldArea >= 0 &&
           fieldArea <= APE_TAG_MAX_FIELD_AREA_BYTES;
}

// The scan stores tags from the end of the file inwards, so the first match is the one nearest the
// end. The pointer leads into the chain's own vector and must not outlive it.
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
    bool removed = true;
    while (removed && chain.tags.size() < MAX_STACKED_TAGS) {
        removed = false;
        uint8_t bytes[APE_TAG_BLOCK_BYTES];
        if (end - ID3V1_TAG_BYTES >= floor && source.ReadAt(end - ID3V1_TAG_BYTES, bytes, 3) &&
            std::memcmp(bytes, "TAG", 3) == 0) {
            end -= ID3V1_TAG_BYTES;
            chain.tags.push_back({TagKind::Id3v1, end, ID3V1_TAG_BYTES, {}});
            removed = true;
        }
        ApeTagBlock block;
        // The limit is tested again because the ID3v1 tag above may just have filled the chain.
        if (chain.tags.size() < MAX_STACKED_TAGS && end - APE_TAG_BLOCK_BYTES >= floor &&
            source.ReadAt(end - APE_TAG_BLOCK_BYTES, bytes, sizeof bytes) &&
            ParseApeTagBlock(bytes, &block) && (block.flags & TAG_BLOCK_IS_HEADER) == 0) {
            const int64_t start = end - block.Extent();
            // A footer whose tag would begin before the file or inside the audio is forged or
            // damaged: taking it for a tag would cut or hide audio.
            if (start < floor || (!boundary.exact && !IsWhole(source, start, block))) {
                chain.damaged = true;
                // The end still lies behind this footer, so the cut leaves the damaged tag in
                // front of it, while tags found after it stay in the chain.
                break;
            }
            chain.tags.push_back({TagKind::Ape, start, end - start, block});
            end = start;
            removed = true;
        }
    }
    chain.cut = end;
    return chain;
}

}  // namespace audiodec
