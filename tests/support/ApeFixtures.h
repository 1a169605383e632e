#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace audiodec::test {

// Byte images of APE file headers, for the analysis and query tests. Nothing here is audio: the
// frame data is filler of the requested size.

using Bytes = std::vector<uint8_t>;

void AppendLE16(Bytes* out, uint32_t v);
void AppendLE32(Bytes* out, uint32_t v);
void Append(Bytes* out, const Bytes& more);

// A 44-byte canonical WAV header with recognisable contents.
Bytes SampleWavHeader();

// An ID3v2 tag header of the given body size (stored as four 7-bit bytes), the body (0xAA
// bytes) and, with footer, a 10-byte footer.
Bytes Id3v2Tag(uint32_t bodySize, bool footer);

// An APE tag of version 2000 with a footer only, totalBytes long in all (at least 48), holding one
// field "Title" whose value fills the rest.
Bytes ApeTagFooterOnly(uint32_t totalBytes);
// An APE tag footer alone that claims tagSize bytes (fields and footer) before the file's end.
Bytes ApeTagFooter(uint32_t tagSize, uint32_t itemCount);

// Descriptor + header block layout, version 3980 and later.
struct CurrentLayout {
    Bytes prefix;  // bytes before "MAC "
    uint16_t fileVersion = 3990;
    uint32_t descriptorLength = 52;  // padded with zeros beyond 52 (up to 4 kB)
    uint32_t headerLength = 24;      // padded with zeros beyond 24 (up to 4 kB)
    uint16_t compressionLevel = 2000;
    uint16_t formatFlags = 0;
    uint32_t blocksPerFrame = 73728;
    uint32_t lastFrameBlocks = 100;
    uint32_t frameCount = 3;
    uint16_t bitsPerSample = 16;
    uint16_t channelCount = 2;
    uint32_t sampleRate = 44100;
    std::vector<uint32_t> seekTable = {0, 1000, 2000};
    std::optional<uint32_t> seekTableLength;  // default: 4 per entry
    Bytes wavHeader = SampleWavHeader();      // written unless the generate flag is set
    std::optional<uint32_t> wavHeaderLength;  // default: wavHeader.size()
    uint32_t wavTrailerLength = 0;
    uint32_t frameDataBytes = 3000;  // filler after the headers
    Bytes tail;                      // trailer, tags: after the frame data
};
Bytes BuildCurrent(const CurrentLayout& layout);

// The single legacy header, below version 3980.
struct LegacyLayout {
    Bytes prefix;
    uint16_t fileVersion = 3950;
    uint16_t compressionLevel = 2000;
    uint16_t formatFlags = 0;
    uint16_t channelCount = 2;
    uint32_t sampleRate = 44100;
    Bytes wavHeader = SampleWavHeader();
    std::optional<uint32_t> wavHeaderLength;
    uint32_t wavTrailerLength = 0;
    uint32_t frameCount = 3;
    uint32_t lastFrameBlocks = 100;
    uint32_t extraWord = 0xDEADBEEF;  // written with FORMAT_HAS_EXTRA_WORD
    uint32_t seekEntryCount = 3;      // written with FORMAT_HAS_SEEK_ENTRY_COUNT
    std::vector<uint32_t> seekTable = {0, 1000, 2000};
    Bytes seekBits = {1, 2, 3};  // written for version 3800 and below
    uint32_t frameDataBytes = 3000;
    Bytes tail;
};
Bytes BuildLegacy(const LegacyLayout& layout);

}  // namespace audiodec::test
