#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiodec::cli {

// Checks of a stream's own framing, read straight from the file beside the library's decode:
// what verify reports beyond the decoder's errors, and how a truncated file is told.

struct FramingDamage {
    int64_t offset = 0;   // byte offset in the file
    double seconds = -1;  // the playing time there, -1 when not known
    std::string what;     // "truncated: ..." when the file ends before its stream does
};

struct FramingReport {
    int64_t units = 0;    // Ogg pages, or MPEG frames
    int64_t checked = 0;  // of them, the ones with a checksum that was checked
    std::vector<FramingDamage> damages;
    bool readable = true;  // false: the file could not be read (damages says why)
    // MP3: the first frame's rate and channels, the bytes of all frames (no tags), and their
    // playing time before any gapless trimming.
    int rate = 0;
    int channels = 0;
    int64_t audioBytes = 0;
    double seconds = 0;
};

// Every Ogg page's CRC, the gaps between pages, and whether the last page ends the stream.
FramingReport CheckOggPages(const std::string& path);
// Every MPEG audio frame (Layer III CRC-16 where the frame has one), junk between frames, and
// a last frame cut short. ID3v2 at the start and ID3v1/APE tags at the end are stepped over.
FramingReport CheckMp3Frames(const std::string& path);

// "1:02.345" for messages.
std::string FormatTime(double seconds);

}  // namespace audiodec::cli
