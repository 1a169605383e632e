#include "api/OggDecoder.h"

#include <sys/types.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <new>

#include "audiodec.h"

static_assert(sizeof(off_t) == 8, "the Ogg file stream needs 64-bit offsets");

namespace {

std::size_t ReadStream(void* buffer, std::size_t size, std::size_t count, void* stream) {
    return std::fread(buffer, size, count, static_cast<std::FILE*>(stream));
}

int SeekStream(void* stream, ogg_int64_t offset, int origin) {
    return fseeko(static_cast<std::FILE*>(stream), static_cast<off_t>(offset), origin);
}

int CloseStream(void* stream) {
    return std::fclose(static_cast<std::FILE*>(stream));
}

// libvorbisfile takes positions as long, which is 64-bit on the LP64 hosts this library serves.
long TellStream(void* stream) {
    return static_cast<long>(ftello(static_cast<std::FILE*>(stream)));
}

constexpr ov_callbacks kStreamCallbacks{ReadStream, SeekStream, CloseStream, TellStream};

}  // namespace

const ov_callbacks& audiodec::OggFileCallbacks() {
    return kStreamCallbacks;
}

namespace {

bool IsReady(const OggDecoder* decoder) {
    return decoder != nullptr && decoder->opened;
}

}  // namespace

extern "C" AUDIODEC_API OggDecoder* OggDecoderNew(void) {
    try {
        return std::make_unique<OggDecoder>().release();
    } catch (...) {
        return nullptr;
    }
}

extern "C" AUDIODEC_API bool OggDecoderSetup(OggDecoder* decoder, const char* path) {
    // Once a stream is open the handle keeps it; replacing it would leave the host's buffer
    // pointer describing a different file.
    if (decoder == nullptr || path == nullptr || decoder->opened) {
        return false;
    }
    try {
        auto pcm = std::make_unique<uint8_t[]>(OggDecoder::kBufferBytes);
        std::FILE* stream = std::fopen(path, "rb");
        if (stream == nullptr) {
            return false;
        }
        if (ov_open_callbacks(stream, &decoder->vorbisFile, nullptr, 0, kStreamCallbacks) < 0) {
            // On failure libvorbisfile leaves the stream to its caller.
            std::fclose(stream);
            return false;
        }
        decoder->pcm = std::move(pcm);
        decoder->currentSection = 0;
        decoder->opened = true;
        return true;
    } catch (...) {
        return false;
    }
}

extern "C" AUDIODEC_API uint8_t* OggDecoderGetBuffer(OggDecoder* decoder) {
    return decoder != nullptr ? decoder->pcm.get() : nullptr;
}

extern "C" AUDIODEC_API int OggDecoderDecodeBlock(OggDecoder* decoder) {
    if (!IsReady(decoder)) {
        return OV_EINVAL;
    }
    return static_cast<int>(
        ov_read(&decoder->vorbisFile, reinterpret_cast<char*>(decoder->pcm.get()),
                static_cast<int>(OggDecoder::kBufferBytes), 0, 2, 1, &decoder->currentSection));
}

extern "C" AUDIODEC_API int OggDecoderGetLength(OggDecoder* decoder) {
    if (!IsReady(decoder)) {
        return OV_EINVAL;
    }
    const double seconds = ov_time_total(&decoder->vorbisFile, -1);
    // A damaged last page can claim an absurd length; keep the conversion defined.
    if (!(seconds < static_cast<double>(INT_MAX))) {
        return seconds > 0 ? INT_MAX : OV_EINVAL;
    }
    return static_cast<int>(seconds);
}

extern "C" AUDIODEC_API int OggDecoderGetSampleRate(OggDecoder* decoder) {
    if (!IsReady(decoder)) {
        return 0;
    }
    const vorbis_info* info = ov_info(&decoder->vorbisFile, -1);
    return info != nullptr ? static_cast<int>(info->rate) : 0;
}

extern "C" AUDIODEC_API int OggDecoderGetChannels(OggDecoder* decoder) {
    if (!IsReady(decoder)) {
        return 0;
    }
    const vorbis_info* info = ov_info(&decoder->vorbisFile, -1);
    return info != nullptr ? info->channels : 0;
}

extern "C" AUDIODEC_API void OggDecoderDelete(OggDecoder* decoder) {
    if (decoder == nullptr) {
        return;
    }
    std::unique_ptr<OggDecoder> owned(decoder);
    if (owned->opened) {
        ov_clear(&owned->vorbisFile);
    }
}
