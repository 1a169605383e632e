#pragma once

#include <cstdint>
#include <vector>

#include "ape/tag/TagChain.h"
#include "ape/tag/TagFieldTable.h"
#include "io/ErrorCodes.h"

namespace audiodec {

// What a save or a removal does to the end of a file, decided on that end as source shows it
// and written by nobody here.

// A save: the cut, the fields as the new tag holds them (every value in its host form, code-page
// text as UTF-8) and the new tag, padded so that it never ends like an ID3v1 tag (empty: the
// fields are none, a cut only). ERR_DAMAGED where the end holds a tag that cannot be read whole,
// ERR_BAD_CHECKSUM where the tags would begin inside the audio, ERR_BAD_ARGUMENT for a name
// outside printable ASCII, ERR_TOO_LARGE for fields no tag holds.
ErrorCode PlanTagSave(TagByteSource& source, int64_t fileSize, const AudioBoundary& boundary,
                      const TagFieldTable& fields, const char* codePage, TagFieldTable* saved,
                      int64_t* cut, std::vector<uint8_t>* tag);

// A removal: where the file is cut. A damaged tag (found here, or damagedRead: by reading) is
// refused (ERR_DAMAGED) unless forced, and then cut from where its footer says it begins, only
// where that lies within the file's tags and past an exactly known end of the audio.
ErrorCode PlanTagCut(TagByteSource& source, int64_t fileSize, const AudioBoundary& boundary,
                     bool damagedRead, bool force, int64_t* cut);

}  // namespace audiodec
