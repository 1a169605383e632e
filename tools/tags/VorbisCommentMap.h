#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace audiodec::cli {

// The one mapping between APE tag keys and Vorbis comment names, used both ways: FLAC output
// (convert, split) and FLAC input (encode).
//
// Title→TITLE, Artist→ARTIST, Album→ALBUM, Year→DATE, Genre→GENRE, Comment→COMMENT,
// Composer→COMPOSER, "Album Artist"→ALBUMARTIST, Track "3/12"→TRACKNUMBER=3 and TRACKTOTAL=12,
// Disc likewise→DISCNUMBER/DISCTOTAL, Cuesheet→CUESHEET; any other key upper-cased (characters
// a comment name cannot hold, '=' and '~', become '_'). ReplayGain_* thus becomes REPLAYGAIN_*.

struct VorbisComment {
    std::string name;
    std::string value;  // UTF-8
};

// The comments an APE text field becomes. value is the field's UTF-8 text; its zero-separated
// values become repeated comments. Empty values give nothing.
std::vector<VorbisComment> ApeFieldToComments(const std::string& key, const std::string& value);

// The APE key a comment name maps back to (ASCII case ignored): TITLE→Title, DATE→Year,
// ALBUMARTIST→"Album Artist", REPLAYGAIN_*→REPLAYGAIN_* kept, others in title case
// ("CATALOG NUMBER"→"Catalog Number"). TRACKNUMBER/TRACKTOTAL and DISCNUMBER/DISCTOTAL map to
// Track and Disc: join them with CommentsToApeFields.
std::string CommentNameToApeKey(const std::string& name);

// APE fields (key, UTF-8 value) from a list of comments: repeated names joined by zero bytes
// into one multi-value field in their order; TRACKNUMBER and TRACKTOTAL joined into Track "3/12"
// (DISCNUMBER/DISCTOTAL into Disc); fields in the order their first comment came.
std::vector<std::pair<std::string, std::string>> CommentsToApeFields(
    const std::vector<VorbisComment>& comments);

// The APE cover-art item of a FLAC picture type ("Cover Art (Front)" for 3, the types of
// ID3v2's APIC frame), "" for a type outside 0..20.
std::string CoverItemName(uint32_t pictureType);
// The picture type of an APE cover-art item name (ASCII case ignored), or -1 for any other name.
int CoverItemType(const std::string& name);

}  // namespace audiodec::cli
