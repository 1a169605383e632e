/*
 * Walks a Vorbis comment header once and sends each entry either to the tags or, decoded, to the
 * pictures. Entries that cannot be used are skipped without a report to the caller, and the rest
 * still get read.
 */
#include "ogg/VorbisComments.h"

#include <string>
#include <string_view>

#include "io/TextConversion.h"
#include "ogg/PictureBlock.h"

namespace audiodec {

namespace {

std::string AsUtf8(std::string_view text) {
    std::u16string wide;
    std::string out;
    Utf8ToUtf16(text, &wide, InvalidText::Replace);
    Utf16ToUtf8(wide, &out, InvalidText::Replace);
    return out;
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched
// whatever the locale.
std::string UpperCased(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

}  // namespace

void ReadVorbisComments(const vorbis_comment& comments, TagSet* tags,
                        std::vector<Picture>* pictures) {
    for (int i = 0; i < comments.comments; ++i) {
        if (comments.user_comments[i] == nullptr || comments.comment_lengths[i] < 0) {
            continue;
        }
        const std::string_view comment(comments.user_comments[i],
                                       static_cast<size_t>(comments.comment_lengths[i]));
        // The first '=' splits the comment, so later ones stay in the value: "artist=a=b" gives
        // ARTIST and "a=b", and base64 padding survives.
        const size_t equals = comment.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        std::string name = UpperCased(comment.substr(0, equals));
        const std::string_view value = comment.substr(equals + 1);
        if (name == "METADATA_BLOCK_PICTURE") {
            Picture picture;
            if (ParsePictureComment(value, &picture)) {
                // The parser copies the description's bytes unchecked, so invalid UTF-8 is
                // replaced here.
                picture.description = AsUtf8(picture.description);
                pictures->push_back(std::move(picture));
            }
            continue;
        }
        tags->Add(AsUtf8(name), AsUtf8(value));
    }
}

}  // namespace audiodec
