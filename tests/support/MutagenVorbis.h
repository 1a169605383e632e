#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiodec::test {

// An Ogg Vorbis file's comments and pictures as mutagen sees them.
struct VorbisComment {
    std::string name;  // as stored
    std::string value;
    bool operator==(const VorbisComment&) const = default;
};
struct VorbisPicture {
    int type = 0;
    std::string mime;
    std::string description;
    std::vector<uint8_t> data;
    bool operator==(const VorbisPicture&) const = default;
};
struct VorbisTags {
    // Every comment in the file's order, METADATA_BLOCK_PICTURE ones included.
    std::vector<VorbisComment> comments;
    // The METADATA_BLOCK_PICTURE comments mutagen parses.
    std::vector<VorbisPicture> pictures;
};

// mutagen, a tagger independent of the library, reading and writing an Ogg Vorbis file's
// comment header through tests/support/vorbis_comment_tool.py.
class MutagenVorbis {
  public:
    MutagenVorbis();

    // False when no Python has mutagen: the test then skips (scripts/setup-debian.sh installs
    // python3-mutagen).
    bool Available() const { return !python_.empty(); }
    VorbisTags Read(const std::string& path) const;
    // Replaces the file's comments with these, in order; each picture becomes a
    // METADATA_BLOCK_PICTURE comment after the comments.
    void Write(const std::string& path, const VorbisTags& tags) const;

  private:
    std::string python_;
};

}  // namespace audiodec::test
