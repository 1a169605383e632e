#pragma once

// The encoder's side of the tag vocabulary, for the tools that write and read APE tags beside
// other formats: the one table the library's handle names APE items by.
#include "engine/TagVocabulary.h"

namespace audiodec::cli {

using audiodec::ApeFieldToComments;
using audiodec::CommentNameToApeKey;
using audiodec::CommentsToApeFields;
using audiodec::CoverItemName;
using audiodec::CoverItemType;
using audiodec::VorbisComment;

}  // namespace audiodec::cli
