// Format detection: what the CLI and other hosts use to pick a family.
#include <memory>
#include <new>
#include <vector>

#include "api/PublicErrors.h"
#include "audiodec.h"
#include "io/ByteSource.h"
#include "platform/CFormatDetector.h"

using namespace audiodec;

namespace {

int Detect(ByteSource* source) {
    ErrorCode error = ERR_SUCCESS;
    const CFormatDetector::Kind kind = CFormatDetector::Detect(source, &error);
    if (error != ERR_SUCCESS) {
        return ToPublicError(error);
    }
    return static_cast<int>(kind);
}

// An input that cannot seek (a pipe, say) is judged by its first bytes, held in memory.
constexpr size_t kUnseekablePrefix = 2u << 20;

}  // namespace

extern "C" {

AUDIODEC_API int AudiodecDetect(const char* path) {
    if (path == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    try {
        ErrorCode error = ERR_SUCCESS;
        std::unique_ptr<ByteSource> file = OpenFileSource(path, &error);
        if (!file) {
            return ToPublicError(error);
        }
        if (file->Seekable()) {
            return Detect(file.get());
        }
        std::vector<uint8_t> prefix(kUnseekablePrefix);
        const int64_t got = file->Read(prefix.data(), static_cast<int64_t>(prefix.size()));
        if (got < 0) {
            return ToPublicError(file->ReadError());
        }
        return AudiodecDetectMemory(prefix.data(), static_cast<size_t>(got));
    } catch (const std::bad_alloc&) {
        return AUDIODEC_E_NO_MEMORY;
    } catch (...) {
        return AUDIODEC_E_FAILED;
    }
}

AUDIODEC_API int AudiodecDetectMemory(const void* data, size_t bytes) {
    if (data == nullptr && bytes > 0) {
        return AUDIODEC_E_ARGUMENT;
    }
    try {
        std::unique_ptr<ByteSource> memory = OpenMemorySource(data, bytes);
        return memory ? Detect(memory.get()) : AUDIODEC_E_NO_MEMORY;
    } catch (const std::bad_alloc&) {
        return AUDIODEC_E_NO_MEMORY;
    } catch (...) {
        return AUDIODEC_E_FAILED;
    }
}

}  // extern "C"
