#pragma once

#include <cstdint>

#include "ape/tag/TagChain.h"
#include "ape/tag/TagFieldTable.h"

namespace audiodec {

// What reading found at the end of a file.
struct TagFacts {
    int64_t tagBytes = 0;  // all the tags stacked there
    bool foundApeTag = false;
    int32_t apeTagVersion = -1;
    bool foundId3Tag = false;
    // The tag cannot be read whole (see TagChain; or a field of it cannot be parsed or held,
    // or its bytes cannot be read): no fields are read, and the file is not edited.
    bool damaged = false;
};

// Reads the tags at the end of a file into a field table. Where an APE tag and an ID3v1 tag
// are both there (the usual APE tag with an ID3v1 tag after it), the fields are the APE tag's:
// the richer one, of which the ID3v1 tag holds at most a cut-down copy.
class TagReader {
  public:
    TagReader(TagByteSource& source, int64_t fileSize, const AudioBoundary& boundary)
        : source_(source), fileSize_(fileSize), boundary_(boundary) {}

    TagFacts Read(TagFieldTable* fields);

  private:
    void ReadId3Fields(const uint8_t* block, TagFieldTable* fields);
    // False when any counted field cannot be parsed or held.
    bool ReadApeFields(const FoundTag& tag, TagFieldTable* fields);
    // Parses one field; *fieldBytes is the bytes it occupies. False to stop parsing.
    static bool ParseField(const uint8_t* data, int64_t remaining, ValueEncoding encoding,
                           TagFieldTable* fields, int64_t* fieldBytes);

    TagByteSource& source_;
    int64_t fileSize_;
    AudioBoundary boundary_;
};

}  // namespace audiodec
