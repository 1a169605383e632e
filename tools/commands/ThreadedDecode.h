#pragma once

#include <string>

#include "commands/Pipeline.h"
#include "input/ApeSource.h"

namespace audiodec::cli {

// Decodes frames [range.start, range.end) of the APE file at path on range.threads handles of
// their own (first gives the stream's facts): the range is cut into contiguous runs of whole APE
// frames that the handles decode at once, each seeked to its run's start, while the runs reach
// the sink in order, so that the bytes are those of one handle.
DecodeResult DecodeOnManyHandles(ApeSource* first, const std::string& path,
                                 const DecodeRange& range, PcmSink* sink);

}  // namespace audiodec::cli
