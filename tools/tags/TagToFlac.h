#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/FlacWriter.h"
#include "tags/ApeTagFields.h"

namespace audiodec::cli {

// The FLAC metadata an APE tag becomes: text fields as Vorbis comments (the shared mapping
// table), "Cover Art (Front)"/"(Back)" and the other cover items as PICTURE blocks, an embedded
// cue sheet as a CUESHEET block, or as a CUESHEET comment where it does not fit one. Notes
// (what was dropped, and why) go to *notes.
void TagToFlac(const std::vector<TagField>& fields, int rate, int64_t totalFrames,
               FlacMetadata* metadata, std::vector<std::string>* notes);

// The FLAC metadata the one decoder's tags and pictures of a file become (an Ogg or MP3 file's,
// already in the Vorbis comment names): a comment per value, a PICTURE block per picture. A
// part of the file (not whole) leaves a CUESHEET comment out: its times no longer hold.
void HandleTagsToFlac(const Audiodec* handle, bool whole, FlacMetadata* metadata,
                      std::vector<std::string>* notes);

// A PICTURE block from an APE cover item's value ("name", zero byte, image bytes); null when the
// value holds no image.
FLAC__StreamMetadata* PictureBlock(const std::string& itemName, const std::string& value);

}  // namespace audiodec::cli
