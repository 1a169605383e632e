// The one decoder: every format through one handle, opened by content.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "api/ExportGuard.h"
#include "api/HostIo.h"
#include "api/OpenByContent.h"
#include "api/PublicErrors.h"
#include "audiodec.h"

using namespace audiodec;

// The handle: the engine of the opened stream and the outcome of the latest call.
struct Audiodec {
    std::unique_ptr<Engine> engine;
    int format = AUDIODEC_FORMAT_NONE;
    int error = AUDIODEC_OK;
    std::string message;

    void Note(const Report& report) {
        error = ToPublicError(report.code);
        message = report.message;
    }
    void Note(ErrorCode cause) noexcept {
        error = ToPublicError(cause);
        message.clear();
    }
};

namespace {

static_assert(AUDIODEC_FORMAT_APE == static_cast<int>(FormatDetector::Kind::Ape));
static_assert(AUDIODEC_FORMAT_OGG == static_cast<int>(FormatDetector::Kind::Ogg));
static_assert(AUDIODEC_FORMAT_MP3 == static_cast<int>(FormatDetector::Kind::Mp3));

// The host's options by their size: fields past it take their defaults, and bytes past the
// fields this library knows must be zero (they would ask for something it cannot do).
int ReadOptions(const AudiodecOptions* given, EngineOptions* options) {
    *options = EngineOptions{};
    if (given == nullptr) {
        return AUDIODEC_OK;
    }
    if (given->size < sizeof(uint32_t)) {
        return AUDIODEC_E_ARGUMENT;
    }
    AudiodecOptions known{};
    std::memcpy(&known, given, std::min<size_t>(given->size, sizeof known));
    const auto* bytes = reinterpret_cast<const unsigned char*>(given);
    for (size_t at = sizeof known; at < given->size; ++at) {
        if (bytes[at] != 0) {
            return AUDIODEC_E_UNSUPPORTED;
        }
    }
    if (known.sample_format < AUDIODEC_SAMPLE_DEFAULT ||
        known.sample_format > AUDIODEC_SAMPLE_S32) {
        return AUDIODEC_E_ARGUMENT;
    }
    options->sampleFormat = static_cast<SampleFormat>(known.sample_format);
    options->mp3ClassicOutput = known.mp3_classic_output != 0;
    options->threads = known.threads;
    return AUDIODEC_OK;
}

void SetError(int* error, int code) {
    if (error != nullptr) {
        *error = code;
    }
}

// Every Open ends here: the source, if it could be made, opened by its content.
Audiodec* Open(std::unique_ptr<ByteSource> source, ErrorCode sourceFailure,
               const AudiodecOptions* given, int* error) {
    int code = AUDIODEC_E_FAILED;
    const auto noteCause = [&code](ErrorCode cause) noexcept { code = ToPublicError(cause); };
    Audiodec* opened = GuardExport(static_cast<Audiodec*>(nullptr), noteCause, [&]() -> Audiodec* {
        EngineOptions options;
        code = ReadOptions(given, &options);
        if (code != AUDIODEC_OK) {
            return nullptr;
        }
        if (!source) {
            code = ToPublicError(sourceFailure);
            return nullptr;
        }
        auto handle = std::make_unique<Audiodec>();
        FormatDetector::Kind kind = FormatDetector::Kind::None;
        Report failure;
        handle->engine = OpenByContent(std::move(source), options, &kind, &failure);
        if (!handle->engine) {
            code = ToPublicError(failure.code != ERR_SUCCESS ? failure.code : ERR_UNDEFINED);
            return nullptr;
        }
        handle->format = static_cast<int>(kind);
        code = AUDIODEC_OK;
        return handle.release();
    });
    SetError(error, opened != nullptr ? AUDIODEC_OK : code);
    return opened;
}

// The handle's work on a call that reports its outcome (Read, Seek).
template <typename Result, typename Work>
Result Run(Audiodec* decoder, Result failure, Work&& work) {
    return GuardExport(
        failure, [decoder](ErrorCode cause) noexcept { decoder->Note(cause); }, work);
}

}  // namespace

extern "C" {

AUDIODEC_API Audiodec* AudiodecOpen(const char* path, const AudiodecOptions* options, int* error) {
    if (path == nullptr) {
        SetError(error, AUDIODEC_E_ARGUMENT);
        return nullptr;
    }
    ErrorCode failure = ERR_SUCCESS;
    std::unique_ptr<ByteSource> source;
    if (path != nullptr) {
        source = OpenFileSource(path, &failure);
    }
    return Open(std::move(source), failure, options, error);
}

AUDIODEC_API Audiodec* AudiodecOpenMemory(const void* data, size_t bytes,
                                          const AudiodecOptions* options, int* error) {
    if (data == nullptr && bytes > 0) {
        SetError(error, AUDIODEC_E_ARGUMENT);
        return nullptr;
    }
    return Open(OpenMemorySource(data, bytes), ERR_OUT_OF_MEMORY, options, error);
}

AUDIODEC_API Audiodec* AudiodecOpenIo(const AudiodecIo* io, void* user, const void* initial,
                                      size_t initial_bytes, const AudiodecOptions* options,
                                      int* error) {
    if (io == nullptr || io->read == nullptr || (initial == nullptr && initial_bytes > 0)) {
        SetError(error, AUDIODEC_E_ARGUMENT);
        return nullptr;
    }
    std::unique_ptr<ByteSource> source = OpenHostSource(*io, user);
    if (source && initial_bytes > 0) {
        source = OpenPrefixSource(initial, initial_bytes, std::move(source));
    }
    return Open(std::move(source), ERR_OUT_OF_MEMORY, options, error);
}

AUDIODEC_API void AudiodecClose(Audiodec* decoder) {
    const std::unique_ptr<Audiodec> owned(decoder);
}

AUDIODEC_API int AudiodecGetInfo(const Audiodec* decoder, AudiodecInfo* info) {
    // The size and the format at least.
    if (decoder == nullptr || info == nullptr || info->size < offsetof(AudiodecInfo, sample_rate)) {
        return AUDIODEC_E_ARGUMENT;
    }
    return GuardExportCode<int>([&] {
        const StreamFacts facts = decoder->engine->Facts();
        AudiodecInfo all{};
        all.size = info->size;
        all.format = decoder->format;
        all.sample_rate = facts.sampleRate;
        all.channels = facts.channels;
        all.bits_per_sample = facts.bitsPerSample;
        all.source_bits_per_sample = facts.sourceBitsPerSample;
        all.sample_format = static_cast<int>(facts.sampleFormat);
        all.channel_mask = facts.channelMask;
        all.total_frames = facts.totalFrames;
        all.seekable = facts.seekable ? 1 : 0;
        all.bitrate_kbps = facts.bitrateKbps;
        all.encoder_delay = facts.encoderDelay;
        all.encoder_padding = facts.encoderPadding;
        all.ape_file_version = facts.apeFileVersion;
        all.ape_compression_level = facts.apeCompressionLevel;
        std::memcpy(info, &all, std::min<size_t>(info->size, sizeof all));
        return static_cast<int>(AUDIODEC_OK);
    });
}

AUDIODEC_API int64_t AudiodecRead(Audiodec* decoder, void* pcm, int64_t frames) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (frames < 0 || (frames > 0 && pcm == nullptr)) {
        decoder->Note(ERR_BAD_ARGUMENT);
        return AUDIODEC_E_ARGUMENT;
    }
    return Run(decoder, int64_t{AUDIODEC_E_FAILED}, [&]() -> int64_t {
        const int64_t got = decoder->engine->Read(pcm, frames);
        decoder->Note(decoder->engine->LastReport());
        return got < 0 ? static_cast<int64_t>(ToPublicError(static_cast<int>(-got))) : got;
    });
}

AUDIODEC_API int AudiodecSeek(Audiodec* decoder, int64_t frame) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    return Run(decoder, int{AUDIODEC_E_FAILED}, [&] {
        const ErrorCode result = decoder->engine->Seek(frame);
        decoder->Note(decoder->engine->LastReport());
        decoder->error = ToPublicError(result);
        return decoder->error;
    });
}

AUDIODEC_API int64_t AudiodecTell(const Audiodec* decoder) {
    return decoder != nullptr ? decoder->engine->Tell() : -1;
}

AUDIODEC_API int AudiodecGetError(const Audiodec* decoder) {
    return decoder != nullptr ? decoder->error : AUDIODEC_E_ARGUMENT;
}

AUDIODEC_API const char* AudiodecGetErrorMessage(const Audiodec* decoder) {
    return decoder != nullptr ? decoder->message.c_str() : "";
}

AUDIODEC_API int64_t AudiodecGetDamagedFrames(const Audiodec* decoder) {
    return decoder != nullptr ? decoder->engine->DamagedFrames() : int64_t{AUDIODEC_E_ARGUMENT};
}

AUDIODEC_API int AudiodecTagCount(const Audiodec* decoder) {
    return decoder != nullptr ? static_cast<int>(decoder->engine->Tags().Count()) : 0;
}

AUDIODEC_API int AudiodecTagGet(const Audiodec* decoder, int index, const char** name,
                                const char** value) {
    if (decoder == nullptr || index < 0 || index >= AudiodecTagCount(decoder)) {
        return AUDIODEC_E_ARGUMENT;
    }
    const TagSet::Entry& entry = decoder->engine->Tags().At(static_cast<size_t>(index));
    if (name != nullptr) {
        *name = entry.name.c_str();
    }
    if (value != nullptr) {
        *value = entry.value.c_str();
    }
    return AUDIODEC_OK;
}

AUDIODEC_API const char* AudiodecTagFind(const Audiodec* decoder, const char* name, int nth) {
    if (decoder == nullptr || name == nullptr || nth < 0) {
        return nullptr;
    }
    const std::string* value = decoder->engine->Tags().Find(name, static_cast<size_t>(nth));
    return value != nullptr ? value->c_str() : nullptr;
}

AUDIODEC_API int AudiodecPictureCount(const Audiodec* decoder) {
    return decoder != nullptr ? static_cast<int>(decoder->engine->Pictures().size()) : 0;
}

AUDIODEC_API int AudiodecPictureGet(const Audiodec* decoder, int index, AudiodecPicture* picture) {
    if (decoder == nullptr || picture == nullptr || index < 0 ||
        index >= AudiodecPictureCount(decoder)) {
        return AUDIODEC_E_ARGUMENT;
    }
    const Picture& held = decoder->engine->Pictures()[static_cast<size_t>(index)];
    picture->type = held.type;
    picture->mime = held.mime.c_str();
    picture->description = held.description.c_str();
    picture->data = held.data.data();
    picture->bytes = held.data.size();
    return AUDIODEC_OK;
}

}  // extern "C"
