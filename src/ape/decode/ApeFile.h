#pragma once

#include <cstdint>
#include <memory>

#include "ape/decode/CAPEDecompress.h"
#include "ape/dsp/CpuLevel.h"
#include "ape/info/CAPEInfo.h"
#include "engine/ErrorCode.h"
#include "engine/SampleFormat.h"
#include "io/ByteSource.h"
#include "io/CIO.h"
#include "io/HistorySource.h"

namespace audiodec {

// The one way to open an APE stream, whichever face decodes it (the APE engine, the classic APE
// handle): the file by path or over a source, analysed by CAPEInfo, then the frame decoder over
// it, read through the sample-format sink.
struct ApeFile {
    std::unique_ptr<CIO> io;
    // The history of an input read front to back; null for one that seeks.
    HistorySource* stream = nullptr;
    // The source under `io` when it is no file opened by path (memory, a host's input).
    ByteSource* input = nullptr;
    // Whether the analysis reads the tag at once: a remote name reads it when it is asked for.
    bool readTagNow = true;
};

// By UTF-8 path. A tag edit a crash interrupted is finished before anything reads the file. No
// io with *failure set when the file cannot be opened.
ApeFile OpenApeFile(const char* utf8Path, ErrorCode* failure);
// Over a source positioned at the stream's start: one that knows its path and seeks opens as by
// that path; one that cannot seek is read through a history (the source itself when it is one).
ApeFile OpenApeFile(std::unique_ptr<ByteSource> source, ErrorCode* failure);

// The frame decoder over an analysed file (infoError: the CAPEInfo's construction result), able
// to deliver `format`. `stream` (the ApeFile's) is given the history a damaged frame's decoding
// may need. Null with *failure set: the analysis's cause, ERR_UNSUPPORTED for a file the decoder
// does not serve or cannot write in `format`, ERR_OUT_OF_MEMORY.
std::unique_ptr<CAPEDecompress> StartApeDecoder(std::unique_ptr<CAPEInfo> info, int infoError,
                                                HistorySource* stream, SampleFormat format,
                                                CpuLevel level, ErrorCode* failure);

// Up to `blocks` blocks into destination in `format`: the result of CAPEDecompress::Read.
int ReadApeBlocks(CAPEDecompress& decoder, void* destination, SampleFormat format, int64_t blocks,
                  int64_t* retrieved, CAPEDecompress::Schedule schedule);

}  // namespace audiodec
