#pragma once

#include <cstdint>
#include <string>

#include "input/PcmSource.h"
#include "output/FlacWriter.h"
#include "output/SafeOutput.h"

namespace audiodec::cli {

// Replaces the metadata after STREAMINFO of a finished FLAC file, in an output written through
// its temporary file, with `metadata`'s blocks (libFLAC lays them out): in the room the old
// blocks leave, the rest of it padding, or with the frames moved back to make room (and 8 KiB
// of padding). For what becomes known only after the audio: an APE tag at the end of a pipe.
// False with *reason; the output is then not a file to keep.
// fileBytes: the file's length.
bool RewriteFlacMetadata(SafeOutput* out, uint64_t fileBytes, const PcmFormat& format,
                         FlacMetadata* metadata, std::string* reason);

}  // namespace audiodec::cli
