// Format detection: what the CLI and other hosts use to pick a family.
#include <memory>
#include <new>
#include <vector>

#include "api/ExportGuard.h"
#include "api/FormatDetector.h"
#include "api/PublicErrors.h"
#include "audiodec.h"
#include "io/ByteSource.h"

using namespace audiodec;

namespace {

// Folds two results into one int: a failed detection comes back as the public code of its error, a
// finished one as the number of its Kind, so an MP3 gives 3 and an unknown input 0.
int Detect(ByteSource* source) {
    ErrorCode error = ERR_SUCCESS;
    const FormatDetector::Kind kind = FormatDetector::Detect(source, &error);
    if (error != ERR_SUCCESS) {
        return ToPublicError(error);
    }
    return static_cast<int>(kind);
}

// The bytes taken as the whole input: what they are, or a public code.
int DetectInMemory(const void* data, size_t bytes) {
    std::unique_ptr<ByteSource> memory = OpenMemorySource(data, bytes);
    // OpenMemorySource reports no cause here, so a null source is answered as a lack of memory.
    return memory ? Detect(memory.get()) : AUDIODEC_E_NO_MEMORY;
}

// An input that cannot seek (a pipe, say) is judged by its first bytes, held in memory.
constexpr size_t kUnseekablePrefix = 2u << 20;

}  // namespace

extern "C" {

AUDIODEC_API int AudiodecDetect(const char* path) {
    if (path == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    return GuardExportCode<int>([&] {
        ErrorCode error = ERR_SUCCESS;
        std::unique_ptr<ByteSource> file = OpenFileSource(path, &error);
        if (!file) {
            return ToPublicError(error);
        }
        if (file->Seekable()) {
            return Detect(file.get());
        }
        std::vector<uint8_t> prefix(kUnseekablePrefix);
        // A short read is fine: only the bytes counted in got are examined, not the zeros behind
        // them in the 2,097,152-byte buffer.
        const int64_t got = file->Read(prefix.data(), static_cast<int64_t>(prefix.size()));
        if (got < 0) {
            return ToPublicError(file->ReadError());
        }
        return DetectInMemory(prefix.data(), static_cast<size_t>(got));
    });
}

AUDIODEC_API int AudiodecDetectMemory(const void* data, size_t bytes) {
    // Null with zero bytes passes as an empty input; null with a length is refused.
    if (data == nullptr && bytes > 0) {
        return AUDIODEC_E_ARGUMENT;
    }
    return GuardExportCode<int>([&] {
        const int kind = DetectInMemory(data, bytes);
        // Only "none" is refined; formats and failure codes pass through. If five bytes starting
        // with "ID3" match nothing, BytesNeeded gives 10, and 10 > 5 asks for more.
        if (kind == AUDIODEC_FORMAT_NONE &&
            FormatDetector::BytesNeeded(static_cast<const uint8_t*>(data), bytes) >
                static_cast<int64_t>(bytes)) {
            return static_cast<int>(AUDIODEC_E_NEED_MORE);
        }
        return kind;
    });
}

AUDIODEC_API int64_t AudiodecDetectBytesNeeded(const void* data, size_t bytes) {
    if (data == nullptr && bytes > 0) {
        return AUDIODEC_E_ARGUMENT;
    }
    return GuardExportCode<int64_t>([&] {
        // A recognised format needs no further bytes, so the answer is the size passed in.
        if (DetectInMemory(data, bytes) != AUDIODEC_FORMAT_NONE) {
            return static_cast<int64_t>(bytes);
        }
        return FormatDetector::BytesNeeded(static_cast<const uint8_t*>(data), bytes);
    });
}

}  // extern "C"
