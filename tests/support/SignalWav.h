#pragma once

#include <cstdint>
#include <vector>

namespace audiodec::test {

// A canonical 16-bit PCM WAV file: a tone per channel plus noise seeded with seed, so that
// encoders have real work. trailer is appended after the data chunk (and counted in the RIFF
// size), as other chunks of a WAV file would be.
std::vector<uint8_t> SynthesizedWav(int rate, int channels, int frames, uint32_t seed,
                                    const std::vector<uint8_t>& trailer = {});

}  // namespace audiodec::test
