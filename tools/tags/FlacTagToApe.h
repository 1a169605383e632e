#pragma once

#include <string>
#include <vector>

#include "ape/encode/ApeEncoder.h"
#include "ape/encode/ApeTagVocabulary.h"
#include "input/FlacInput.h"

namespace audiodec::cli {

// The APE tag a FLAC stream's metadata becomes: its Vorbis comments through the shared mapping
// (repeated names as multi-values), its pictures as the cover items APE taggers write ("Cover Art
// (Front)" and so on: a file name, a zero byte, the image). What a tag cannot hold (a name that is
// no APE key, a picture that is only a link, a second picture of one kind, more than the tag's
// 256 fields or 16 MiB) is left out and said in *notes.
void FlacTagToApe(const std::vector<VorbisComment>& comments,
                  const std::vector<FlacPicture>& pictures, ApeEncodeOptions* options,
                  std::vector<std::string>* notes);

// A CUESHEET block as the APE tag's "Cuesheet" field: the cue sheet text it stands for (its
// catalog number, tracks, ISRCs, pre-emphasis flags and indexes, of one file named imageName).
// Left out and named where the tag has a Cuesheet field already (a CUESHEET comment, which holds
// the titles too), where an index lies between the CD frames (1/75 s) a cue sheet's times count,
// or where the tag is full.
void FlacCueSheetToApe(const FlacCueSheet& sheet, int rate, const std::string& imageName,
                       ApeEncodeOptions* options, std::vector<std::string>* notes);

}  // namespace audiodec::cli
