#include "ape/tag/TagSavePlan.h"

#include <cstring>
#include <string>

#include "ape/format/ApeConstants.h"
#include "ape/tag/TagWriter.h"

namespace audiodec {

namespace {

// True when a file cut at cut and ending in tag would have "TAG" 128 bytes before its end: every
// reader would take it for a file ending in an ID3v1 tag.
bool EndLooksLikeId3(TagByteSource& source, int64_t cut, const std::vector<uint8_t>& tag) {
    const int64_t probe = cut + static_cast<int64_t>(tag.size()) - ID3V1_TAG_BYTES;
    if (probe < 0) {
        return false;
    }
    uint8_t bytes[3] = {};
    for (int64_t i = 0; i < 3; ++i) {
        const int64_t offset = probe + i;
        if (offset >= cut) {
            bytes[i] = tag[static_cast<size_t>(offset - cut)];
        } else if (!source.ReadAt(offset, &bytes[i], 1)) {
            return true;  // unknown: assume the worst
        }
    }
    return std::memcmp(bytes, "TAG", 3) == 0;
}

bool IsPrintableAscii(const std::u16string& name) {
    for (char16_t c : name) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

}  // namespace

ErrorCode PlanTagSave(TagByteSource& source, int64_t fileSize, const AudioBoundary& boundary,
                      const TagFieldTable& fields, const char* codePage, TagFieldTable* saved,
                      int64_t* cut, std::vector<uint8_t>* tag) {
    const TagChain chain = ScanTagChain(source, fileSize, boundary);
    if (chain.damaged) {
        return ERR_DAMAGED;
    }
    // A new tag there would never be read as one (the header's frame data reaches past it).
    if (chain.cut < boundary.end) {
        return ERR_BAD_CHECKSUM;
    }
    *cut = chain.cut;
    tag->clear();
    // The fields as the new tag holds them: every value in its host form (code-page text as
    // UTF-8), flags and names as they are.
    saved->Clear();
    TagWriter writer;
    for (int i = 0; i < fields.Count(); ++i) {
        const CAPETagItem& item = *fields.At(i);
        if (!IsPrintableAscii(item.Name())) {
            return ERR_BAD_ARGUMENT;
        }
        const std::vector<uint8_t> value = fields.HostValue(i, codePage);
        const ErrorCode stored =
            saved->Store(item.Name().c_str(), value.data(), static_cast<int32_t>(value.size()),
                         item.Flags(), ValueEncoding::Utf8);
        if (stored != ERR_SUCCESS) {
            return stored;
        }
    }
    for (int i = 0; i < saved->Count(); ++i) {
        if (writer.Add(*saved->At(i)) != 0) {
            return ERR_TOO_LARGE;
        }
    }
    if (writer.ItemCount() == 0) {
        return ERR_SUCCESS;
    }
    // Padding the field area moves a "TAG" that would stand 128 bytes before the new end (the
    // "APETAGEX" of a 131-byte tag does it).
    for (int padding = 0; padding <= 8; ++padding) {
        *tag = writer.Finish(padding);
        if (!EndLooksLikeId3(source, *cut, *tag)) {
            return ERR_SUCCESS;
        }
    }
    return ERR_UNDEFINED;
}

ErrorCode PlanTagCut(TagByteSource& source, int64_t fileSize, const AudioBoundary& boundary,
                     bool damagedRead, bool force, int64_t* cut) {
    const TagChain chain = ScanTagChain(source, fileSize, boundary);
    *cut = chain.cut;
    if (!chain.damaged && !damagedRead) {
        return ERR_SUCCESS;
    }
    if (!force) {
        return ERR_DAMAGED;
    }
    // Exactly the bytes the damaged footer claims (and what follows it), never into the audio:
    // where the end of the audio is not known exactly, nothing is cut.
    const FoundTag* ape = chain.Outermost(TagKind::Ape);
    int64_t start = *cut;
    int64_t footer = fileSize;
    if (chain.damaged) {
        start = chain.damagedStart;
        footer = chain.damagedEnd - APE_TAG_BLOCK_BYTES;
    } else if (ape != nullptr) {
        start = ape->start;
    }
    if (!boundary.exact || start < boundary.end || start > footer) {
        return ERR_DAMAGED;
    }
    *cut = start;
    return ERR_SUCCESS;
}

}  // namespace audiodec
