#pragma once

#include <memory>
#include <string>

#include "input/PcmSource.h"

namespace audiodec::cli {

// The Ogg Vorbis family's decoder, its channels put in WAV order (the library keeps Vorbis
// order) with the matching speaker mask.
std::unique_ptr<PcmSource> OpenOggSource(const Input& input, std::string* reason);

// Vorbis channel order to WAV order for 3 to 8 channels: WAV channel i is Vorbis channel
// order[i]; null for other counts (kept as they are). *mask gets the WAV speaker mask.
const int* VorbisToWavOrder(int channels, uint32_t* mask);

}  // namespace audiodec::cli
