#pragma once

#include <vorbis/codec.h>

#include <vector>

#include "engine/Engine.h"
#include "engine/TagSet.h"

namespace audiodec {

// A Vorbis comment header in the common vocabulary: one tag entry per comment, in their order,
// the name upper-cased and the value as stored (bytes that are no UTF-8 become U+FFFD); a
// comment without '=' or with an empty name is none. METADATA_BLOCK_PICTURE comments are the
// pictures instead (those that do not parse are left out).
void ReadVorbisComments(const vorbis_comment& comments, TagSet* tags,
                        std::vector<Picture>* pictures);

}  // namespace audiodec
