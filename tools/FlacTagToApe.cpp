/*
 * Fills the text and binary tag fields of the encoder options from FLAC metadata, within the
 * limits of an APE tag. Comments go first and pictures second, and both draw on one running count
 * and byte total, so pictures get only the room the comments leave. An item that is dropped adds a
 * line to the notes and the loop goes on with the next one.
 */
#include "FlacTagToApe.h"

#include <cctype>
#include <cstdint>
#include <iterator>

#include "TagEditor.h"
#include "ape/format/ApeConstants.h"

namespace audiodec::cli {
namespace {

// A field's share of the tag's field area: its value, the item's own 8 bytes and its name.
uint64_t ItemBytes(const std::string& name, size_t valueBytes) {
    // The 1 is the zero byte that ends the name. "Title" with a 5-byte value takes 8 + 5 + 1 + 5 =
    // 19 bytes.
    return 8 + name.size() + 1 + valueBytes;
}

std::string Extension(const std::string& mime) {
    std::string lower;
    for (char c : mime) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "image/jpeg" || lower == "image/jpg") {
        return ".jpg";
    }
    if (lower == "image/png" || lower == "image/gif" || lower == "image/bmp" ||
        lower == "image/webp") {
        // These types start with the six characters "image/", so "image/png" gives ".png".
        return "." + lower.substr(6);
    }
    return "";
}

}  // namespace

void FlacTagToApe(const std::vector<VorbisComment>& comments,
                  const std::vector<FlacPicture>& pictures, ApeEncodeOptions* options,
                  std::vector<std::string>* notes) {
    std::vector<VorbisComment> kept;
    for (const VorbisComment& comment : comments) {
        if (const std::string key = CommentNameToApeKey(comment.name); !IsApeKey(key)) {
            notes->push_back("the comment " + comment.name + " is left out: \"" + key +
                             "\" cannot be an APE tag key");
        } else {
            kept.push_back(comment);
        }
    }
    uint64_t area = 0;
    size_t count = 0;
    for (auto& [key, value] : CommentsToApeFields(kept)) {
        if (count == static_cast<size_t>(MAX_TAG_FIELDS) ||
            area + ItemBytes(key, value.size()) > APE_TAG_MAX_FIELD_AREA_BYTES) {
            notes->push_back("the comment " + key + " is left out: the APE tag is full");
            // Not a break: after a field too large for the remaining bytes, a smaller one may
            // still fit.
            continue;
        }
        // The size is taken before the move below, which leaves the content of value unspecified.
        area += ItemBytes(key, value.size());
        ++count;
        options->tagFields.emplace_back(key, std::move(value));
    }
    for (const FlacPicture& picture : pictures) {
        const std::string name = CoverItemName(picture.type);
        const std::string what = "a picture of type " + std::to_string(picture.type);
        if (name.empty()) {
            notes->push_back(what + " is left out: APE tags have no item for that type");
            continue;
        }
        if (picture.mime == "-->") {
            notes->push_back(what + " is left out: it is a link, not an image");
            continue;
        }
        bool taken = false;
        // Only stored pictures block a name, so one dropped for its size leaves the place to a
        // later picture of the same kind.
        for (const auto& [earlier, bytes] : options->binaryTagFields) {
            taken = taken || earlier == name;
        }
        if (taken) {
            notes->push_back("a second " + name + " is left out");
            continue;
        }
        std::vector<uint8_t> value;
        // For a PNG the value is "cover.png", a zero byte and the image, 10 bytes more than the
        // image alone.
        const std::string file = "cover" + Extension(picture.mime);
        value.assign(file.begin(), file.end());
        value.push_back(0);
        value.insert(value.end(), picture.data.begin(), picture.data.end());
        if (count == static_cast<size_t>(MAX_TAG_FIELDS) ||
            area + ItemBytes(name, value.size()) > APE_TAG_MAX_FIELD_AREA_BYTES) {
            notes->push_back(what + " is left out: the APE tag holds 16 MiB at most");
            continue;
        }
        area += ItemBytes(name, value.size());
        ++count;
        options->binaryTagFields.emplace_back(name, std::move(value));
    }
}

}  // namespace audiodec::cli
