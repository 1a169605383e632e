/*
 * Builds FLAC metadata from two sources: TagToFlac takes the fields of an APE tag,
 * HandleTagsToFlac the tags and pictures of an open decoder handle. Both add comments and blocks
 * to the same kind of FlacMetadata and put a line in notes when an item is refused or too large.
 * Pictures from either source end in ImageBlock, which asks Inspect for format and dimensions and
 * then fills a libFLAC object. Failure to allocate such an object is thrown as std::bad_alloc, not
 * noted.
 */
#include "tags/TagToFlac.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "CueSheet.h"
#include "ape/encode/ApeTagVocabulary.h"

namespace audiodec::cli {
namespace {

// Joins four bytes, most significant first, as PNG stores its numbers: 00 00 02 80 gives 640. Each
// byte is widened before the shift, since a plain byte becomes a signed int, which a shift by 24
// could overflow.
uint32_t BE32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           uint32_t{bytes[3]};
}

// Type and size of the image where its header tells them; zeros otherwise.
struct ImageFacts {
    // Stays "image/" when no format is recognised; ImageBlock compares against exactly this text
    // to decide whether to use the stated type.
    const char* mime = "image/";
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
};

// Goes by the leading bytes of the data, not by a name or stated type. A recognised image that is
// cut short keeps its mime type, and the numbers that could not be read stay zero.
ImageFacts Inspect(const uint8_t* image, size_t size) {
    ImageFacts facts;
    // The 24 bytes cover the signature, the IHDR chunk header and the width and height, which end
    // at offset 23. Bit depth and colour type come after that and need a check of their own.
    if (size >= 24 && std::memcmp(image, "\x89PNG\r\n\x1a\n", 8) == 0 &&
        std::memcmp(image + 12, "IHDR", 4) == 0) {
        facts.mime = "image/png";
        facts.width = BE32(image + 16);
        facts.height = BE32(image + 20);
        static constexpr uint32_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        // The colour type indexes the channel table, and 7 stands for data too short to hold it.
        // Colour type 6 with 8 bits gives 4 * 8 = 32 bits per pixel; the undefined types 1 and 5
        // give 0.
        const uint32_t colour = size > 25 ? image[25] : 7;
        facts.depth = colour < 7 ? kChannels[colour] * image[24] : 0;
        if (colour == 3) {
            facts.depth = image[24];
        }
        return facts;
    }
    if (size >= 6 && std::memcmp(image, "GIF8", 4) == 0) {
        facts.mime = "image/gif";
        // GIF stores its sizes low byte first, so 40 01 is 320. The depth is left at 0.
        if (size >= 10) {
            facts.width = uint32_t{image[6]} | uint32_t{image[7]} << 8;
            facts.height = uint32_t{image[8]} | uint32_t{image[9]} << 8;
        }
        return facts;
    }
    if (size >= 3 && image[0] == 0xFF && image[1] == 0xD8) {
        facts.mime = "image/jpeg";
        // The first start-of-frame marker holds the size; every segment's length is bounded.
        for (size_t at = 2; at + 9 < size;) {
            if (image[at] != 0xFF) {
                break;
            }
            const uint8_t marker = image[at + 1];
            // The length counts its own two bytes but not the two of the marker. The loop
            // condition keeps reads up to at + 9 inside the data.
            const size_t length = static_cast<size_t>(image[at + 2] << 8 | image[at + 3]);
            // C0 to CF are start-of-frame markers except C4 (Huffman tables), C8 (reserved) and CC
            // (arithmetic coding); reading those as frames would give false sizes.
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                               marker != 0xC8 && marker != 0xCC;
            if (frame) {
                facts.height = static_cast<uint32_t>(image[at + 5] << 8 | image[at + 6]);
                facts.width = static_cast<uint32_t>(image[at + 7] << 8 | image[at + 8]);
                // Bits per sample times the number of components: 8 * 3 = 24 for an ordinary
                // colour photo.
                facts.depth = static_cast<uint32_t>(image[at + 4] * image[at + 9]);
                break;
            }
            if (length < 2) {
                break;
            }
            // A segment FF E0 00 10 at offset 2 has length 16, so the next marker is expected at
            // 20. Lengths under 2 have ended the loop before this.
            at += 2 + length;
        }
    }
    return facts;
}

}  // namespace

namespace {

// A PICTURE block of an image; the mime type where the image's header tells none.
FLAC__StreamMetadata* ImageBlock(int type, std::string description, const uint8_t* image,
                                 size_t size, const std::string& statedMime) {
    const ImageFacts facts = Inspect(image, size);
    FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    block->data.picture.type = static_cast<FLAC__StreamMetadata_Picture_Type>(type);
    block->data.picture.width = facts.width;
    block->data.picture.height = facts.height;
    block->data.picture.depth = facts.depth;
    block->data.picture.colors = 0;
    // What the image's own bytes show wins over the stated type, which is used when Inspect
    // recognised nothing and the source gave one.
    std::string mime = std::strcmp(facts.mime, "image/") == 0 && !statedMime.empty()
                           ? statedMime
                           : std::string(facts.mime);
    // The final true makes libFLAC copy the data, so the local strings may go out of scope, the
    // caller keeps its image, and the const_cast leads to no write.
    if (!FLAC__metadata_object_picture_set_mime_type(block, mime.data(), true) ||
        !FLAC__metadata_object_picture_set_description(
            block, reinterpret_cast<FLAC__byte*>(description.data()), true) ||
        !FLAC__metadata_object_picture_set_data(block, const_cast<FLAC__byte*>(image),
                                                static_cast<FLAC__uint32>(size), true)) {
        // The block still belongs to this function here, so it is freed before the throw;
        // otherwise it would leak.
        FLAC__metadata_object_delete(block);
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

FLAC__StreamMetadata* PictureBlock(const std::string& itemName, const std::string& value) {
    const int type = CoverItemType(itemName);
    const size_t zero = value.find('\0');
    // Null results for a name that is no cover item, for a value without a zero byte, and for one
    // that ends at the zero. "a.jpg", a zero and 100 image bytes make a value of 106, with the
    // image starting at offset 6.
    if (type < 0 || zero == std::string::npos || zero + 1 >= value.size()) {
        return nullptr;
    }
    const auto* image = reinterpret_cast<const uint8_t*>(value.data() + zero + 1);
    return ImageBlock(type, value.substr(0, zero), image, value.size() - zero - 1, "");
}

void HandleTagsToFlac(const Audiodec* handle, bool whole, FlacMetadata* metadata,
                      std::vector<std::string>* notes) {
    const int count = AudiodecTagCount(handle);
    for (int i = 0; i < count; ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        // The result is tested first, so name is compared only after a successful call has set it.
        if (AudiodecTagGet(handle, i, &name, &value) != AUDIODEC_OK ||
            (!whole && strcasecmp(name, "CUESHEET") == 0)) {
            continue;
        }
        if (!metadata->AddComment(name, value)) {
            notes->push_back(std::string("the comment ") + name +
                             " cannot be a FLAC comment; left out");
        }
    }
    const int pictures = AudiodecPictureCount(handle);
    for (int i = 0; i < pictures; ++i) {
        AudiodecPicture picture{};
        if (AudiodecPictureGet(handle, i, &picture) != AUDIODEC_OK || picture.bytes == 0) {
            continue;
        }
        // FLAC's picture types are ID3v2's, 0 to 20.
        const int type = picture.type >= 0 && picture.type <= 20 ? picture.type : 0;
        // ImageBlock narrows the size to 32 bits, so a larger picture has to be dropped before the
        // call or its length would be cut.
        if (picture.bytes > UINT32_MAX) {
            notes->push_back("a picture of " + std::to_string(picture.bytes) +
                             " bytes is too large for FLAC; left out");
            continue;
        }
        metadata->AddBlock(ImageBlock(type, picture.description,
                                      static_cast<const uint8_t*>(picture.data), picture.bytes,
                                      picture.mime));
    }
}

void TagToFlac(const std::vector<TagField>& fields, int rate, int64_t totalFrames,
               FlacMetadata* metadata, std::vector<std::string>* notes) {
    for (const TagField& field : fields) {
        if (field.binary) {
            // Among binary items, cover art alone has a counterpart here. A null covers both other
            // items and covers without an image, so both get the same note.
            if (FLAC__StreamMetadata* picture = PictureBlock(field.name, field.value)) {
                metadata->AddBlock(picture);
            } else {
                notes->push_back("the binary item " + field.name +
                                 " has no place in FLAC; left out");
            }
            continue;
        }
        // Parsing and building can each fail and leave their reason in the same string. On success
        // the continue skips the comment; on failure the field goes on to the loop below like
        // other text, so the cue sheet is not lost.
        if (strcasecmp(field.name.c_str(), "Cuesheet") == 0) {
            CueSheet sheet;
            std::string reason;
            FLAC__StreamMetadata* block = nullptr;
            if (ParseCueSheet(field.value, &sheet, &reason)) {
                block = CueSheetBlock(sheet, rate, totalFrames, &reason);
            }
            if (block != nullptr) {
                metadata->AddBlock(block);
                continue;
            }
            notes->push_back("the cue sheet does not fit a CUESHEET block (" + reason +
                             "); kept as a CUESHEET comment");
        }
        // One field can give several comments, and each is tried by itself: a refused one adds a
        // note and the others still go in.
        for (const VorbisComment& comment : ApeFieldToComments(field.name, field.value)) {
            if (!metadata->AddComment(comment.name, comment.value)) {
                notes->push_back("the field " + field.name + " cannot be a comment; left out");
            }
        }
    }
}

}  // namespace audiodec::cli
