/*
 * Picks a decoder by looking at the input's bytes and hands the input over, back at its first
 * byte. A seekable source is probed directly and rewound; any other is wrapped in a history first,
 * probed from a memory copy of its head, and then replayed. Ownership of the source moves along
 * this path into the engine, and each failure ends in a null result with the cause in the report.
 */
#include "api/OpenByContent.h"

#include <vector>

#include "ape/decode/ApeEngine.h"
#include "io/HistorySource.h"
#include "mp3/Mp3Engine.h"
#include "ogg/OggEngine.h"

namespace audiodec {

namespace {

// A stream is judged by its first bytes, as AudiodecDetect judges a pipe.
constexpr size_t kStreamProbeBytes = size_t{2} << 20;

FormatDetector::Kind ProbeStream(HistorySource* stream, ErrorCode* error) {
    *error = ERR_SUCCESS;
    // Must precede the first read, because the rewind below can only go back over bytes that were
    // kept. The probe reads no more than this same limit.
    if (!stream->KeepHistory(kStreamProbeBytes)) {
        *error = ERR_OUT_OF_MEMORY;
        return FormatDetector::Kind::None;
    }
    std::vector<uint8_t> head(kStreamProbeBytes);
    size_t size = 0;
    // A pipe may deliver less than asked, so reading goes on until the 2 MiB are full or the input
    // ends; a shorter input is probed with what it has.
    while (size < head.size()) {
        const int64_t got =
            stream->Read(head.data() + size, static_cast<int64_t>(head.size() - size));
        if (got < 0) {
            *error = stream->ReadError();
            return FormatDetector::Kind::None;
        }
        if (got == 0) {
            break;
        }
        size += static_cast<size_t>(got);
    }
    if (stream->Seek(0, 0) != 0) {
        *error = ERR_READ_FAILED;
        return FormatDetector::Kind::None;
    }
    // Built over the filled part of head only, and used up before head is freed on return.
    std::unique_ptr<ByteSource> memory = OpenMemorySource(head.data(), size);
    if (!memory) {
        *error = ERR_OUT_OF_MEMORY;
        return FormatDetector::Kind::None;
    }
    return FormatDetector::Detect(memory.get(), error);
}

}  // namespace

std::unique_ptr<Engine> OpenByContent(std::unique_ptr<ByteSource> source,
                                      const EngineOptions& options, FormatDetector::Kind* kind,
                                      Report* failure) {
    failure->Clear();
    ErrorCode error = ERR_SUCCESS;
    if (source->Seekable()) {
        *kind = FormatDetector::Detect(source.get(), &error);
        // The probe moved the position, and the engine must start at the first byte.
        if (error == ERR_SUCCESS && source->Seek(0, 0) != 0) {
            error = ERR_READ_FAILED;
        }
    } else {
        std::unique_ptr<HistorySource> stream = HistorySource::Over(std::move(source));
        if (!stream) {
            failure->code = ERR_OUT_OF_MEMORY;
            return nullptr;
        }
        *kind = ProbeStream(stream.get(), &error);
        source = std::move(stream);
    }
    if (error != ERR_SUCCESS) {
        failure->code = error;
        failure->message = "the input could not be read to recognise its format";
        return nullptr;
    }
    switch (*kind) {
        case FormatDetector::Kind::Ape:
            return OpenApeEngine(std::move(source), options, failure);
        case FormatDetector::Kind::Ogg:
            return OpenOggEngine(std::move(source), options, failure);
        case FormatDetector::Kind::Mp3:
            return OpenMp3Engine(std::move(source), options, failure);
        default:
            failure->code = ERR_BAD_INPUT_FILE;
            failure->message = "not an APE, Ogg Vorbis or MP3 stream";
            return nullptr;
    }
}

}  // namespace audiodec
