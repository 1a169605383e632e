#pragma once

#include <FLAC/metadata.h>

#include <cstdint>
#include <string>
#include <vector>

namespace audiodec::cli {

// What the tool takes from a cue sheet (read by libcue). Positions are CD frames (1/75 s) from
// the start of the image.
struct CueTrack {
    int number = 0;
    std::string title;
    std::string performer;
    std::string isrc;
    int64_t index0 = -1;  // the pregap's start, -1 when there is none
    int64_t index1 = 0;   // the track's start
    bool preEmphasis = false;
};

struct CueSheet {
    std::string title;
    std::string performer;
    std::vector<CueTrack> tracks;
};

// False with a reason for text libcue cannot read, or a sheet without tracks or with tracks
// out of order. Text that is not UTF-8 is taken as the default 8-bit code page.
bool ParseCueSheet(const std::string& raw, CueSheet* sheet, std::string* reason);

// The sample frame of a CD frame position at rate (exact for 44.1 kHz: 588 a frame).
int64_t CueFrameToSample(int64_t cdFrames, int rate);

// A FLAC CUESHEET block for the sheet over totalFrames samples: a CD-DA one where the audio
// keeps those rules (44.1 kHz, whole CD frames), else a plain one; null when it fits neither,
// with the reason.
FLAC__StreamMetadata* CueSheetBlock(const CueSheet& sheet, int rate, int64_t totalFrames,
                                    std::string* reason);

}  // namespace audiodec::cli
