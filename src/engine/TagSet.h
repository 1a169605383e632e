#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace audiodec {

// A file's text fields as UTF-8, one entry per value (a field of several values gives several
// entries, in order), named in one vocabulary for every format: the Vorbis comment names
// (TITLE, ARTIST, ALBUM, ALBUMARTIST, DATE, TRACKNUMBER, TRACKTOTAL, DISCNUMBER, DISCTOTAL,
// GENRE, COMMENT, COMPOSER, REPLAYGAIN_TRACK_GAIN, ...), any other key upper-cased.
class TagSet {
  public:
    struct Entry {
        std::string name;
        std::string value;
    };

    void Add(std::string name, std::string value);
    size_t Count() const { return entries_.size(); }
    const Entry& At(size_t index) const { return entries_[index]; }
    // The nth value (0 first) of a name, ASCII case ignored; null when there is none.
    const std::string* Find(std::string_view name, size_t nth) const;
    bool Empty() const { return entries_.empty(); }

  private:
    std::vector<Entry> entries_;
};

}  // namespace audiodec
