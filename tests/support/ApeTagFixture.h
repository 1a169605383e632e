#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace audiodec::test {

// Builders of the tags found at the end of APE files, with knobs to forge their numbers.

struct TagFieldDef {
    std::string name;  // written as its bytes, so invalid names can be forged too
    std::vector<uint8_t> value;
    uint32_t flags = 0;
};

std::vector<uint8_t> AsBytes(const std::string& text);
TagFieldDef TextField(const std::string& name, const std::string& value, uint32_t flags = 0);

struct ApeTagOptions {
    int32_t version = 2000;
    bool withHeader = true;
    std::optional<int32_t> tagSize;    // default: field bytes + 32
    std::optional<int32_t> itemCount;  // default: the fields given
    uint32_t extraFooterFlags = 0;
};

// Header (when asked for), fields, footer.
std::vector<uint8_t> ApeTag(const std::vector<TagFieldDef>& fields,
                            const ApeTagOptions& options = {});
// Only the packed fields, as they stand between header and footer.
std::vector<uint8_t> ApeFieldArea(const std::vector<TagFieldDef>& fields);

// A 128-byte ID3v1 block; text fields are zero-padded to their width (longer ones are cut).
struct Id3v1Fields {
    std::string title, artist, album, year, comment;
    uint8_t track = 0;
    uint8_t genre = 255;
};
std::vector<uint8_t> Id3v1Tag(const Id3v1Fields& fields);

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);

// Bytes of a picture, pseudo-random and different for each seed: no text conversion leaves them
// as they are.
std::vector<uint8_t> Picture(size_t bytes, uint32_t seed);

}  // namespace audiodec::test
