/*
 * Turns a FLAC stream's comments, pictures and cue sheet into the tag fields of an
 * ApeEncodeOptions, text and binary ones in separate lists. What is left out becomes a line in the
 * notes and never an error. FlacCueSheetToApe looks for a Cuesheet field among the text fields
 * already there and counts both lists, so it has to run after FlacTagToApe on the same options.
 */
#include "tags/FlacTagToApe.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "tags/ApeTagFields.h"
#include "tags/MemoryTag.h"

namespace audiodec::cli {
namespace {

// A field's share of the tag's field area: its value, the item's own 8 bytes and its name.
uint64_t ItemBytes(const std::string& name, size_t valueBytes) {
    // The 1 is the zero byte that ends the name: "Title" with a value of 5 bytes takes 8 + 5 + 1 +
    // 5 = 19.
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
        // Drops the 6 characters of "image/", so "image/png" gives ".png". A type not listed here
        // gives no extension, and the cover is then named just "cover".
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
        // The mapped key is only tested here; the comment is kept under its own name, because
        // CommentsToApeFields takes comments, not keys. IsApeKey encodes a stream and opens a
        // decoder at each call, which makes this the costly step of the loop.
        if (const std::string key = CommentNameToApeKey(comment.name); !IsApeKey(key)) {
            notes->push_back("the comment " + comment.name + " is left out: \"" + key +
                             "\" cannot be an APE tag key");
        } else {
            kept.push_back(comment);
        }
    }
    // Both totals start at zero and run on through the pictures, so text and covers share one
    // limit. Fields that options held before the call are not counted.
    uint64_t area = 0;
    size_t count = 0;
    for (auto& [key, value] : CommentsToApeFields(kept)) {
        if (count == kMostTagFields || area + ItemBytes(key, value.size()) > kMostTagFieldBytes) {
            notes->push_back("the comment " + key + " is left out: the APE tag is full");
            // Going on instead of stopping lets a later, smaller field still use the space that is
            // left.
            continue;
        }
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
        // Only pictures already stored count as taken: if the first front cover was too large and
        // left out, a second one may still take its place.
        bool taken = false;
        for (const auto& [earlier, bytes] : options->binaryTagFields) {
            taken = taken || earlier == name;
        }
        if (taken) {
            notes->push_back("a second " + name + " is left out");
            continue;
        }
        std::vector<uint8_t> value;
        // The value is the file name, a zero byte and the image: a PNG is stored as "cover.png",
        // the zero and then its data, 10 bytes more than the picture itself.
        const std::string file = "cover" + Extension(picture.mime);
        value.assign(file.begin(), file.end());
        value.push_back(0);
        value.insert(value.end(), picture.data.begin(), picture.data.end());
        if (count == kMostTagFields || area + ItemBytes(name, value.size()) > kMostTagFieldBytes) {
            notes->push_back(what + " is left out: the APE tag holds 16 MiB at most");
            continue;
        }
        area += ItemBytes(name, value.size());
        ++count;
        options->binaryTagFields.emplace_back(name, std::move(value));
    }
}

namespace {

// "mm:ss:ff" for a position in samples; false when it lies between CD frames.
bool CueTime(uint64_t samples, int rate, std::string* text) {
    // Multiplying before dividing keeps the test exact for every rate. At 44100 Hz a CD frame is
    // 588 samples: 588 * 75 = 44100 leaves no remainder and gives "00:00:01", while 589 leaves 75
    // and is refused. The rate is tested before it is used as a divisor.
    const uint64_t scaled = samples * 75;
    if (rate <= 0 || scaled % static_cast<uint64_t>(rate) != 0) {
        return false;
    }
    const uint64_t frames = scaled / static_cast<uint64_t>(rate);
    char out[32];
    // The minutes take all that remains, with no hours: 18000 frames are "04:00:00", and from 100
    // minutes on the first part grows to three digits.
    std::snprintf(out, sizeof out, "%02llu:%02llu:%02llu",
                  static_cast<unsigned long long>(frames / (75 * 60)),
                  static_cast<unsigned long long>(frames / 75 % 60),
                  static_cast<unsigned long long>(frames % 75));
    *text = out;
    return true;
}

}  // namespace

void FlacCueSheetToApe(const FlacCueSheet& sheet, int rate, const std::string& imageName,
                       ApeEncodeOptions* options, std::vector<std::string>* notes) {
    for (const auto& [key, value] : options->tagFields) {
        if (strcasecmp(key.c_str(), "Cuesheet") == 0) {
            notes->push_back(
                "the CUESHEET block is left out: the CUESHEET comment carried as the "
                "Cuesheet field holds the cue sheet");
            return;
        }
    }
    // The sheet is built aside and stored at the very end, so a return halfway leaves no partial
    // field in options.
    std::string text;
    if (!sheet.catalog.empty()) {
        text += "CATALOG " + sheet.catalog + "\n";
    }
    text += "FILE \"" + imageName + "\" WAVE\n";
    for (const FlacCueTrack& track : sheet.tracks) {
        if (track.number == (sheet.isCd ? 170 : 255)) {
            continue;  // the lead-out: the end of the audio, which a cue sheet does not name
        }
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02d %s\n", track.number,
                      track.audio ? "AUDIO" : "MODE1/2352");
        text += line;
        if (!track.isrc.empty()) {
            text += "    ISRC " + track.isrc + "\n";
        }
        if (track.preEmphasis) {
            text += "    FLAGS PRE\n";
        }
        for (const auto& [number, offset] : track.indexes) {
            std::string time;
            // An index offset counts from the start of its track, so the sum is the position in
            // the whole stream. One index off the frame grid drops the whole sheet, since a
            // rounded time would name another sample.
            if (!CueTime(track.offset + offset, rate, &time)) {
                notes->push_back("the CUESHEET block is left out: index " + std::to_string(number) +
                                 " of track " + std::to_string(track.number) +
                                 " lies between the CD frames (1/75 s) a cue sheet counts");
                return;
            }
            std::snprintf(line, sizeof line, "    INDEX %02d ", number);
            text += line + time + "\n";
        }
    }
    // Text and binary fields count against the same limit: 250 of one and 6 of the other leave no
    // room.
    if (options->tagFields.size() + options->binaryTagFields.size() >= kMostTagFields) {
        notes->push_back("the CUESHEET block is left out: the APE tag is full");
        return;
    }
    options->tagFields.emplace_back("Cuesheet", std::move(text));
}

}  // namespace audiodec::cli
