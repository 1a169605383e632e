/*
 * Turns the items of an APE tag into named text comments and pictures. Each item's value is
 * fetched in two steps, its size and then its bytes; text goes through ApeFieldToComments into the
 * TagSet, while a binary item is kept only when its name is that of a cover. An item that cannot
 * be read is skipped and the rest still count. A tail held in memory is wrapped as a file and
 * takes the same path.
 */
#include "ape/decode/ApeEngineTags.h"

#include <cstring>
#include <string>

#include "ape/tag/CAPETagStore.h"
#include "engine/TagVocabulary.h"
#include "io/CWinFileIO.h"
#include "io/TextConversion.h"

namespace audiodec {

namespace {

std::string MimeOf(const uint8_t* image, size_t bytes) {
    // The length test comes first, so an image shorter than the signature, even an empty one,
    // fails the match without being read.
    const auto starts = [&](const char* magic, size_t at = 0) {
        const size_t length = std::strlen(magic);
        return bytes >= at + length && std::memcmp(image + at, magic, length) == 0;
    };
    if (starts("\xFF\xD8\xFF")) {
        return "image/jpeg";
    }
    if (starts("\x89PNG")) {
        return "image/png";
    }
    if (starts("GIF8")) {
        return "image/gif";
    }
    if (starts("BM")) {
        return "image/bmp";
    }
    // Bytes 4 to 7 of a RIFF file hold its size, so the form type is looked for at offset 8.
    if (starts("RIFF") && starts("WEBP", 8)) {
        return "image/webp";
    }
    return "application/octet-stream";
}

// A cover item's value: the file name (UTF-8) up to a zero byte, then the image.
void AddPicture(int type, const std::string& value, std::vector<Picture>* pictures) {
    // With "a.jpg", a zero byte and the image, zero is 5 and the image starts at 6. Without a zero
    // byte the whole value is the image and the description stays empty.
    const size_t zero = value.find('\0');
    const size_t imageStart = zero == std::string::npos ? 0 : zero + 1;
    Picture picture;
    picture.type = type;
    picture.description = zero == std::string::npos ? std::string() : value.substr(0, zero);
    const auto* image = reinterpret_cast<const uint8_t*>(value.data()) + imageStart;
    picture.data.assign(image, image + (value.size() - imageStart));
    picture.mime = MimeOf(picture.data.data(), picture.data.size());
    pictures->push_back(std::move(picture));
}

}  // namespace

void CollectApeTags(CAPETagStore* tag, TagSet* tags, std::vector<Picture>* pictures) {
    if (tag == nullptr || tag->DamagedTagFound()) {
        return;
    }
    for (int i = 0; i < tag->FieldCount(); ++i) {
        const CAPETagItem* item = tag->FieldAt(i);
        const std::u16string& name = item->Name();
        int32_t size = 0;
        if (tag->HostValueSize(name.c_str(), &size) != ERR_SUCCESS || size < 0) {
            continue;
        }
        // The size is the tag's own, itself bounded by the file.
        std::string value(static_cast<size_t>(size), '\0');
        int32_t copied = 0;
        // An empty value needs no copy: copied stays 0 and the item goes on with an empty string.
        if (size > 0 &&
            tag->CopyHostValue(name.c_str(), value.data(), size, &copied) != ERR_SUCCESS) {
            continue;
        }
        value.resize(static_cast<size_t>(copied));
        std::string key;
        if (!Utf16ToUtf8(name.c_str(), &key, InvalidText::Replace)) {
            continue;
        }
        if (!item->IsText()) {
            if (const int type = CoverItemType(key); type >= 0) {
                AddPicture(type, value, pictures);
            }
            continue;
        }
        for (VorbisComment& comment : ApeFieldToComments(key, value)) {
            tags->Add(std::move(comment.name), std::move(comment.value));
        }
    }
}

void CollectApeTagsFromTail(const std::vector<uint8_t>& tail, TagSet* tags,
                            std::vector<Picture>* pictures) {
    // Declared before the store, which works through its address, so that it is destroyed after
    // it.
    CWinFileIO bytes(OpenMemorySource(tail.data(), tail.size()));
    CAPETagStore store(&bytes, true);
    CollectApeTags(&store, tags, pictures);
}

}  // namespace audiodec
