#pragma once

#include <string>

#include "support/TempDir.h"

namespace audiodec::test {

// Ogg Vorbis and MP3 files made by Debian's encoders from a synthesized signal (SynthesizedWav),
// for suites that need real streams. Each returns the new file's path, or "" after a failed test
// assertion when the encoder is missing or fails.
bool HaveLame();
bool HaveOggenc();
std::string MakeMp3(const TempDir& dir, const std::string& name, int rate, int channels, int frames,
                    const std::string& lameOptions);
std::string MakeOgg(const TempDir& dir, const std::string& name, int rate, int channels, int frames,
                    int quality, int serial);

}  // namespace audiodec::test
