#pragma once

#include <cstdint>
#include <vector>

#include "engine/Engine.h"

struct CAPETagStore;

namespace audiodec {

// The text fields of an APE tag in the vocabulary (engine/TagVocabulary) and its cover items as
// pictures ("Cover Art (Front)": type 3, the name before the zero byte as description, the mime
// type from the image's first bytes). Nothing from a null or damaged tag.
void CollectApeTags(CAPETagStore* tag, TagSet* tags, std::vector<Picture>* pictures);

// The tag at the end of a stream's last bytes (a pipe's tail): as CollectApeTags.
void CollectApeTagsFromTail(const std::vector<uint8_t>& tail, TagSet* tags,
                            std::vector<Picture>* pictures);

}  // namespace audiodec
