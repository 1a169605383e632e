/*
 * Translates between APE fields and Vorbis comments in both directions, and between cover item
 * names and picture type numbers. Two small tables, kRenamed and kCounted, hold the special keys
 * and serve both directions; other names just change case. ApeFieldToComments splits one field
 * into comments, while CommentsToApeFields needs the whole list at once, because values of one
 * name and the two halves of a count can lie apart. Key comparisons ignore ASCII case throughout.
 */
#include "tags/VorbisCommentMap.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string_view>

namespace audiodec::cli {
namespace {

// One row is read in both directions, so a new pair needs no code. The views refer to string
// literals, which live as long as the program.
struct KeyPair {
    std::string_view ape;
    std::string_view vorbis;
};

// Keys whose names differ by more than case; everything else is upper-cased one way and put in
// title case the other.
constexpr KeyPair kRenamed[] = {
    {"Year", "DATE"},
    {"Album Artist", "ALBUMARTIST"},
};

// Keys that hold "number/total".
struct CountedKey {
    std::string_view ape;
    std::string_view number;
    std::string_view total;
};
// CommentsToApeFields uses a row's position here as the index into its own list of counts, which
// is sized from this table.
constexpr CountedKey kCounted[] = {
    {"Track", "TRACKNUMBER", "TRACKTOTAL"},
    {"Disc", "DISCNUMBER", "DISCTOTAL"},
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool StartsIgnoringCase(std::string_view text, std::string_view prefix) {
    // The size test comes first so that a text shorter than the prefix is turned down without a
    // comparison.
    return text.size() >= prefix.size() && SameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Replacement works byte by byte, so a UTF-8 letter of two bytes becomes two underscores, and
// "Catalog=No" becomes "CATALOG_NO".
std::string Upper(std::string_view key) {
    std::string name;
    for (char c : key) {
        // A comment name is printable ASCII without '='; '~' is outside its range.
        if (c == '=' || c == '~' || static_cast<unsigned char>(c) < 0x20 ||
            static_cast<unsigned char>(c) > 0x7D) {
            name += '_';
        } else {
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return name;
}

// Separators are kept and the letter after one is raised: "ENCODED-BY" gives "Encoded-By". Case
// inside a word is not recovered: a key "MyKey" goes out as "MYKEY" and comes back as "Mykey".
std::string TitleCase(std::string_view name) {
    std::string key;
    bool wordStart = true;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        key += static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
        wordStart = c == ' ' || c == '_' || c == '-';
    }
    return key;
}

// The zero-separated values of an APE field, empty ones dropped.
std::vector<std::string> Values(const std::string& value) {
    std::vector<std::string> values;
    size_t start = 0;
    // Two zeros in a row or one at the end enclose an empty stretch, which is skipped: "A", two
    // zeros and "B" give two values. The last value ends at size(), which puts start past the end
    // and stops the loop.
    while (start <= value.size()) {
        size_t end = value.find('\0', start);
        if (end == std::string::npos) {
            end = value.size();
        }
        if (end > start) {
            values.push_back(value.substr(start, end - start));
        }
        start = end + 1;
    }
    return values;
}

// Points into the static table, so the result stays valid; null means an ordinary key.
const CountedKey* CountedByApe(std::string_view key) {
    for (const CountedKey& counted : kCounted) {
        if (SameIgnoringCase(key, counted.ape)) {
            return &counted;
        }
    }
    return nullptr;
}

}  // namespace

std::vector<VorbisComment> ApeFieldToComments(const std::string& key, const std::string& value) {
    std::vector<VorbisComment> comments;
    const CountedKey* counted = CountedByApe(key);
    for (const std::string& one : Values(value)) {
        if (counted == nullptr) {
            // Upper gives the default name, and a matching row replaces it: "Album Artist" would
            // be "ALBUM ARTIST" but becomes "ALBUMARTIST".
            std::string name = Upper(key);
            for (const KeyPair& pair : kRenamed) {
                if (SameIgnoringCase(key, pair.ape)) {
                    name = pair.vorbis;
                }
            }
            comments.push_back({name, one});
            continue;
        }
        // "3/12": the number, and the total where there is one.
        const size_t slash = one.find('/');
        const std::string number = one.substr(0, slash);
        const std::string total = slash == std::string::npos ? "" : one.substr(slash + 1);
        // Either half may be missing: "3" and "3/" give the number alone, "/12" the total alone.
        // With no slash, substr up to npos takes the whole value.
        if (!number.empty()) {
            comments.push_back({std::string(counted->number), number});
        }
        if (!total.empty()) {
            comments.push_back({std::string(counted->total), total});
        }
    }
    return comments;
}

std::string CommentNameToApeKey(const std::string& name) {
    for (const KeyPair& pair : kRenamed) {
        if (SameIgnoringCase(name, pair.vorbis)) {
            return std::string(pair.ape);
        }
    }
    for (const CountedKey& counted : kCounted) {
        if (SameIgnoringCase(name, counted.number) || SameIgnoringCase(name, counted.total)) {
            return std::string(counted.ape);
        }
    }
    // ReplayGain names must be caught before TitleCase, which would turn REPLAYGAIN_TRACK_GAIN
    // into Replaygain_Track_Gain.
    if (StartsIgnoringCase(name, "REPLAYGAIN_")) {
        return Upper(name);
    }
    return TitleCase(name);
}

std::vector<std::pair<std::string, std::string>> CommentsToApeFields(
    const std::vector<VorbisComment>& comments) {
    std::vector<std::pair<std::string, std::string>> fields;
    // Finds the field of this key or appends an empty one. The returned reference points into the
    // vector, so it holds only until the next append; the uses below are done with it before
    // calling again.
    const auto field = [&fields](const std::string& key) -> std::string& {
        for (auto& [name, value] : fields) {
            if (SameIgnoringCase(name, key)) {
                return value;
            }
        }
        return fields.emplace_back(key, std::string()).second;
    };
    // Number and total of each counted key, joined once all comments are seen.
    std::vector<std::pair<std::string, std::string>> counts(std::size(kCounted));
    for (const VorbisComment& comment : comments) {
        bool isCount = false;
        for (size_t i = 0; i < std::size(kCounted); ++i) {
            const bool number = SameIgnoringCase(comment.name, kCounted[i].number);
            const bool total = SameIgnoringCase(comment.name, kCounted[i].total);
            if (!number && !total) {
                continue;
            }
            isCount = true;
            // The field stays empty until the counts are joined below, and is erased at the end if
            // neither half had a value.
            field(std::string(kCounted[i].ape));  // keeps the field's place in the order
            std::string& slot = number ? counts[i].first : counts[i].second;
            // The first value that is not empty wins; a second TRACKNUMBER is ignored, not joined
            // as other repeated names are.
            if (slot.empty()) {
                slot = comment.value;
            }
        }
        if (isCount || comment.value.empty()) {
            continue;
        }
        std::string& value = field(CommentNameToApeKey(comment.name));
        // A separator goes between values but not before the first. Different names can meet in
        // one field: DATE and YEAR both lead to "Year".
        if (!value.empty()) {
            value += '\0';
        }
        value += comment.value;
    }
    for (size_t i = 0; i < std::size(kCounted); ++i) {
        // These are copies, so building the joined text in number leaves counts as it was.
        auto [number, total] = counts[i];
        // TRACKNUMBER=3/12 already holds both.
        if (number.find('/') == std::string::npos && !total.empty()) {
            // A total without a number gives "/12", which ApeFieldToComments reads back as a total
            // alone.
            number += "/" + total;
        }
        if (!number.empty()) {
            // Assigned, not appended: the count replaces text that a comment named plain TRACK or
            // DISC may have put in the same field.
            field(std::string(kCounted[i].ape)) = number;
        }
    }
    // Drops the placeholders that got no value, since an APE field cannot be empty.
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [](const auto& entry) { return entry.second.empty(); }),
                 fields.end());
    return fields;
}

namespace {

// The picture types of FLAC (those of ID3v2's APIC), by number, as the items APE taggers write.
constexpr const char* kCoverItems[] = {
    "Cover Art (Other)",
    "Cover Art (Icon)",
    "Cover Art (Other Icon)",
    "Cover Art (Front)",
    "Cover Art (Back)",
    "Cover Art (Leaflet)",
    "Cover Art (Media)",
    "Cover Art (Lead Artist)",
    "Cover Art (Artist)",
    "Cover Art (Conductor)",
    "Cover Art (Band)",
    "Cover Art (Composer)",
    "Cover Art (Lyricist)",
    "Cover Art (Recording Location)",
    "Cover Art (During Recording)",
    "Cover Art (During Performance)",
    "Cover Art (Video Capture)",
    "Cover Art (Fish)",
    "Cover Art (Illustration)",
    "Cover Art (Band Logotype)",
    "Cover Art (Publisher Logotype)",
};

}  // namespace

// The number is the position in the table, so the order of its rows is part of the mapping. The
// type is unsigned, so one bound is enough.
std::string CoverItemName(uint32_t pictureType) {
    return pictureType < std::size(kCoverItems) ? kCoverItems[pictureType] : "";
}

int CoverItemType(const std::string& name) {
    for (size_t type = 0; type < std::size(kCoverItems); ++type) {
        // Equal lengths are required first, as strncasecmp over name.size() characters would also
        // accept a mere beginning, such as "Cover Art (". "cover art (front)" gives 3.
        if (name.size() == std::strlen(kCoverItems[type]) &&
            strncasecmp(name.c_str(), kCoverItems[type], name.size()) == 0) {
            return static_cast<int>(type);
        }
    }
    return -1;
}

}  // namespace audiodec::cli
