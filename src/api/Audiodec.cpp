/*
 * Opens a stream by its content behind one handle and turns the engine's results into public codes
 * and a message. Open checks the options, then the source, and passes both to OpenByContent; the
 * handle keeps the engine and the format found. Read, Seek and FillInfo use that engine without a
 * null test, so they need a handle that came from Open. Read and Seek replace the kept error and
 * message through Note.
 */
#include "api/Audiodec.h"

#include <algorithm>
#include <cstring>

#include "api/OpenByContent.h"
#include "api/PublicErrors.h"

using namespace audiodec;

namespace {

// Open stores the detected kind as a plain int in `format`, so both numberings must agree.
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
    // Only the bytes the host declared are read. A host built with a shorter struct, say 8 bytes,
    // fills the first 8 and the rest stay zero.
    std::memcpy(&known, given, std::min<size_t>(given->size, sizeof known));
    const auto* bytes = reinterpret_cast<const unsigned char*>(given);
    for (size_t at = sizeof known; at < given->size; ++at) {
        if (bytes[at] != 0) {
            return AUDIODEC_E_UNSUPPORTED;
        }
    }
    // The range is tested before the cast, so no unknown number becomes a SampleFormat.
    if (known.sample_format < AUDIODEC_SAMPLE_DEFAULT ||
        known.sample_format > AUDIODEC_SAMPLE_S32 || known.threads < 0) {
        return AUDIODEC_E_ARGUMENT;
    }
    options->sampleFormat = static_cast<SampleFormat>(known.sample_format);
    options->mp3ClassicOutput = known.mp3_classic_output != 0;
    options->threads = known.threads;
    return AUDIODEC_OK;
}

}  // namespace

std::unique_ptr<Audiodec> Audiodec::Open(std::unique_ptr<ByteSource> source,
                                         ErrorCode sourceFailure, const AudiodecOptions* given,
                                         int* error) {
    EngineOptions options;
    *error = ReadOptions(given, &options);
    if (*error != AUDIODEC_OK) {
        return nullptr;
    }
    if (!source) {
        *error = ToPublicError(sourceFailure);
        return nullptr;
    }
    auto handle = std::make_unique<Audiodec>();
    FormatDetector::Kind kind = FormatDetector::Kind::None;
    Report failure;
    handle->engine = OpenByContent(std::move(source), options, &kind, &failure);
    // An engine may be missing while the report still says success; ERR_UNDEFINED then keeps a
    // null handle from coming with AUDIODEC_OK.
    if (!handle->engine) {
        *error = ToPublicError(failure.code != ERR_SUCCESS ? failure.code : ERR_UNDEFINED);
        return nullptr;
    }
    handle->format = static_cast<int>(kind);
    return handle;
}

int64_t Audiodec::Read(void* pcm, int64_t frames) {
    if (frames < 0 || (frames > 0 && pcm == nullptr)) {
        Note(ERR_BAD_ARGUMENT);
        return AUDIODEC_E_ARGUMENT;
    }
    const int64_t got = engine->Read(pcm, frames);
    Note(engine->LastReport());
    // The engine returns an internal code negated: -5 is turned back into 5 and then mapped to its
    // public code.
    return got < 0 ? static_cast<int64_t>(ToPublicError(static_cast<int>(-got))) : got;
}

int Audiodec::Seek(int64_t frame) {
    const ErrorCode result = engine->Seek(frame);
    Note(engine->LastReport());
    // This must follow Note, which sets `error` from the report: the code comes from the result of
    // the seek, the message from the report.
    error = ToPublicError(result);
    return error;
}

void Audiodec::FillInfo(AudiodecInfo* info) const {
    const StreamFacts facts = engine->Facts();
    AudiodecInfo all{};
    // The copy below overwrites the host's size field too, so its own value is put back first.
    all.size = info->size;
    all.format = format;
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
}

void Audiodec::Note(const Report& report) {
    error = ToPublicError(report.code);
    message = report.message;
}

void Audiodec::Note(ErrorCode cause) noexcept {
    error = ToPublicError(cause);
    // Clearing does not allocate, so this overload can run inside an exception guard; it also
    // keeps an older message from going with the new cause.
    message.clear();
}
