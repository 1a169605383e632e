#pragma once

#include <cstdint>
#include <vector>

namespace audiodec {

// The sizes a WAV writer that cannot seek back leaves in a RIFF header, and the true ones that
// replace them in the header an APE file stores, so that the WAV file decoded from it is valid.

// 0, or within a few KB of 2^31 or 2^32: sox writes 0x7FFFF000 (0x7FFFEFFC for 24-bit stereo,
// 0x7FFFEFFF for mono), others 0xFFFFFFFF or 0.
bool IsStreamPlaceholder(uint32_t size);

// Sets the RIFF size and the data chunk's size of a RIFF header (everything before the audio,
// the data chunk's own header last) for dataBytes of audio followed by trailerBytes. False, the
// header unchanged, for a header that is no such RIFF header or sizes past 32 bits.
bool StoreTrueSizes(std::vector<uint8_t>* header, uint64_t dataBytes, uint64_t trailerBytes);

}  // namespace audiodec
