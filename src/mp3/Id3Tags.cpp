/*
 * Turns the ID3 data libmpg123 has already parsed into named text fields in a TagSet and a list of
 * pictures. ReadId3Tags chooses one tag version: ID3v2 when it holds at least one entry, else
 * ID3v1. ID3v2 texts are split at zero bytes, and the values of listed text frames go through
 * AddText, which rewrites genres and splits "number/count" fields. ID3v1 fields have a fixed
 * width, so they are trimmed and turned from Latin-1 into UTF-8 before they are added. Texts and
 * picture bytes are copied out; the tag structures stay the handle's and are not freed here.
 */
#include "mp3/Id3Tags.h"

#include <mpg123.h>

#include <cstring>
#include <string>
#include <string_view>

#include "ape/tag/GenreNames.h"

namespace audiodec {

namespace {

struct FrameName {
    const char* id;
    const char* name;
};

// Both TDRC and TYER give DATE, so a tag that carries the two adds a value for each. A text frame
// whose id is not listed here is passed over.
constexpr FrameName kTextFrames[] = {
    {"TIT2", "TITLE"},       {"TPE1", "ARTIST"},     {"TALB", "ALBUM"},    {"TPE2", "ALBUMARTIST"},
    {"TDRC", "DATE"},        {"TYER", "DATE"},       {"TCOM", "COMPOSER"}, {"TCON", "GENRE"},
    {"TRCK", "TRACKNUMBER"}, {"TPOS", "DISCNUMBER"},
};

// The values of an ID3v2 text (several, separated by zero bytes).
template <typename Each>
void ForEachValue(const mpg123_string& text, Each&& each) {
    // A fill of 0 has to leave here: fill - 1 below would wrap round to a huge length.
    if (text.p == nullptr || text.fill == 0) {
        return;
    }
    const std::string_view all(text.p, text.fill - 1);  // fill counts the closing zero
    size_t start = 0;
    // With "Rock\0Pop" the size is 8: the values are [0, 4) and [5, 8), then start becomes 9 and
    // the loop ends. When no zero is left, find gives npos, which std::min cuts to the size.
    while (start <= all.size()) {
        const size_t end = std::min(all.find('\0', start), all.size());
        // Two zeros in a row, or one at the end, would give an empty value, which is skipped.
        if (end > start) {
            each(std::string(all.substr(start, end - start)));
        }
        start = end + 1;
    }
}

// A number outside the table gives an empty string, which the callers take as "no such genre".
std::string GenreByNumber(unsigned number) {
    std::string name;
    if (number < GENRE_COUNT) {
        for (const char16_t* c = GenreName(static_cast<uint8_t>(number)); *c != 0; ++c) {
            name.push_back(static_cast<char>(*c));  // the names are ASCII
        }
    }
    return name;
}

bool AllDigits(std::string_view text) {
    // The limit of three digits keeps DigitsValue at 999 or below, so it cannot overflow; the
    // empty text is refused because it would read as genre 0.
    return !text.empty() && text.size() <= 3 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Of at most three digits (AllDigits). By hand: std::stoi's helper template would be exported
// from the shared library by builds that do not inline it.
unsigned DigitsValue(std::string_view digits) {
    unsigned value = 0;
    for (const char digit : digits) {
        value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    return value;
}

// "(17)", "17" and "(17)Rock" as the genre's name; anything else as it is.
std::string GenreText(const std::string& value) {
    const size_t close = value.find(')');
    // The opening parenthesis at index 0 means close is at least 1, so close - 1 cannot wrap. For
    // "(17)Rock" close is 3, number is "17" and rest is "Rock".
    if (value.size() > 2 && value[0] == '(' && close != std::string::npos) {
        const std::string_view number(value.data() + 1, close - 1);
        const std::string rest = value.substr(close + 1);
        // Text after the parenthesis wins over the number, which is then not looked up.
        if (!rest.empty()) {
            return rest;
        }
        if (number == "RX") {
            return "Remix";
        }
        if (number == "CR") {
            return "Cover";
        }
        if (AllDigits(number)) {
            const std::string name = GenreByNumber(DigitsValue(number));
            // A number without a name keeps the tag's own text, so the field is not lost.
            return name.empty() ? value : name;
        }
    }
    if (AllDigits(value)) {
        const std::string name = GenreByNumber(DigitsValue(value));
        return name.empty() ? value : name;
    }
    return value;
}

// Takes one value at a time, so each part of a multi-value frame is rewritten by itself. "3/12" in
// TRCK gives TRACKNUMBER 3 and TRACKTOTAL 12, and "3/" gives only the number.
void AddText(const char* name, const std::string& value, TagSet* tags) {
    const std::string_view field(name);
    if (field == "GENRE") {
        tags->Add(name, GenreText(value));
        return;
    }
    if (field == "TRACKNUMBER" || field == "DISCNUMBER") {
        // "3/12": the number and the count.
        const size_t slash = value.find('/');
        if (slash != std::string::npos) {
            tags->Add(name, value.substr(0, slash));
            if (slash + 1 < value.size()) {
                tags->Add(field == "TRACKNUMBER" ? "TRACKTOTAL" : "DISCTOTAL",
                          value.substr(slash + 1));
            }
            return;
        }
    }
    tags->Add(name, value);
}

// Changes ASCII letters only, whatever the locale, so the bytes of a multibyte UTF-8 character
// pass through whole.
std::string UpperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

void ReadVersion2(const mpg123_id3v2& v2, TagSet* tags, std::vector<Picture>* pictures) {
    for (size_t i = 0; i < v2.texts; ++i) {
        const mpg123_text& text = v2.text[i];
        for (const FrameName& frame : kTextFrames) {
            // The id in mpg123_text is four characters with no closing zero, so a string
            // comparison would run past it.
            if (std::memcmp(text.id, frame.id, 4) == 0) {
                ForEachValue(text.text,
                             [&](const std::string& value) { AddText(frame.name, value, tags); });
            }
        }
    }
    for (size_t i = 0; i < v2.comments; ++i) {
        ForEachValue(v2.comment_list[i].text,
                     [&](const std::string& value) { tags->Add("COMMENT", value); });
    }
    for (size_t i = 0; i < v2.extras; ++i) {
        const mpg123_text& extra = v2.extra[i];
        // A fill of 1 is the closing zero alone. Without a description there is no field name to
        // add the text under.
        if (extra.description.p == nullptr || extra.description.fill <= 1) {
            continue;
        }
        const std::string name = UpperCase(std::string(extra.description.p));
        ForEachValue(extra.text, [&](const std::string& value) { tags->Add(name, value); });
    }
    for (size_t i = 0; i < v2.pictures; ++i) {
        const mpg123_picture& apic = v2.picture[i];
        Picture picture;
        // Through unsigned char, so that a type above 127 does not turn negative where char is
        // signed.
        picture.type = static_cast<unsigned char>(apic.type);
        if (apic.mime_type.p != nullptr) {
            picture.mime = apic.mime_type.p;
        }
        if (apic.description.p != nullptr) {
            picture.description = apic.description.p;
        }
        // The bytes are copied, so the picture does not depend on the handle's storage.
        picture.data.assign(apic.data, apic.data + apic.size);
        pictures->push_back(std::move(picture));
    }
}

// ID3v1 text is Latin-1, padded with zeros or spaces.
std::string Latin1Field(const char* field, size_t size) {
    std::string out;
    // A field that fills its whole width has no closing zero, so the search must stop at size.
    size_t length = strnlen(field, size);
    while (length > 0 && field[length - 1] == ' ') {
        --length;
    }
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // Latin-1 codes equal the Unicode code points, so two UTF-8 bytes are enough: 0xE9
            // becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Empty values are skipped at the end, so a blank field, a missing track or a genre number without
// a name adds nothing.
void ReadVersion1(const mpg123_id3v1& v1, TagSet* tags) {
    const struct {
        const char* name;
        std::string value;
    } fields[] = {
        {"TITLE", Latin1Field(v1.title, sizeof v1.title)},
        {"ARTIST", Latin1Field(v1.artist, sizeof v1.artist)},
        {"ALBUM", Latin1Field(v1.album, sizeof v1.album)},
        {"DATE", Latin1Field(v1.year, sizeof v1.year)},
        // ID3v1.1: a zero byte before the last one of the comment, which is the track.
        {"COMMENT", Latin1Field(v1.comment, v1.comment[28] == 0 ? 28 : sizeof v1.comment)},
        {"TRACKNUMBER", v1.comment[28] == 0 && v1.comment[29] != 0
                            ? std::to_string(static_cast<unsigned char>(v1.comment[29]))
                            : std::string()},
        {"GENRE", GenreByNumber(v1.genre)},
    };
    for (const auto& field : fields) {
        if (!field.value.empty()) {
            tags->Add(field.name, field.value);
        }
    }
}

}  // namespace

void ReadId3Tags(mpg123_handle* handle, TagSet* tags, std::vector<Picture>* pictures) {
    if ((mpg123_meta_check(handle) & MPG123_ID3) == 0) {
        return;
    }
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if (mpg123_id3(handle, &v1, &v2) != MPG123_OK) {
        return;
    }
    // A parsed ID3v2 tag without entries counts as none, so the ID3v1 tag can still supply the
    // fields.
    const bool hasVersion2 =
        v2 != nullptr && (v2->texts > 0 || v2->comments > 0 || v2->extras > 0 || v2->pictures > 0);
    if (hasVersion2) {
        ReadVersion2(*v2, tags, pictures);
    } else if (v1 != nullptr) {
        ReadVersion1(*v1, tags);
    }
}

}  // namespace audiodec
