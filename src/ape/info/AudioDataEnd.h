#pragma once

#include <cstdint>

#include "ape/info/APEStreamInfo.h"
#include "ape/tag/TagChain.h"

namespace audiodec {

// Where the audio data of an analysed file ends (its frames, then the WAV trailer): what no tag
// operation may reach. Exact where the descriptor stores the frame data length (version 3980
// on) and that length is plausible (past the last frame's start); otherwise the byte after the
// last frame's start, a lower bound (which a tag edit makes exact by decoding that frame: see
// ExactAudioEnd).
AudioBoundary AudioDataEnd(const APEStreamInfo& info, int64_t lastFrameStart);

}  // namespace audiodec
