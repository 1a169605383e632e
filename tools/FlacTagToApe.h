#pragma once

#include <string>
#include <vector>

#include "FlacInput.h"
#include "VorbisCommentMap.h"
#include "ape/encode/ApeEncoder.h"

namespace audiodec::cli {

// The APE tag a FLAC stream's metadata becomes: its Vorbis comments through the shared mapping
// (repeated names as multi-values), its pictures as the cover items APE taggers write ("Cover Art
// (Front)" and so on: a file name, a zero byte, the image). What a tag cannot hold (a name that is
// no APE key, a picture that is only a link, a second picture of one kind, more than the tag's
// 256 fields or 16 MiB) is left out and said in *notes.
void FlacTagToApe(const std::vector<VorbisComment>& comments,
                  const std::vector<FlacPicture>& pictures, ApeEncodeOptions* options,
                  std::vector<std::string>* notes);

}  // namespace audiodec::cli
