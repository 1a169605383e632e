#include "api/OggDecoder.h"

#include <sys/types.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>

#include "audiodec.h"
#include "io/ErrorCodes.h"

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
    if (decoder == nullptr || decoder->opened) {
        return false;
    }
    if (path == nullptr) {
        decoder->Fail(audiodec::ERR_BAD_ARGUMENT);
        return false;
    }
    try {
        // A folder opens as a stream here but reads nothing: it is no Ogg Vorbis file.
        // The mode means something only when stat succeeded.
        struct stat info {};
        const bool found = ::stat(path, &info) == 0;
        if (!found || S_ISDIR(info.st_mode)) {
            decoder->Fail(
                audiodec::ErrorFromErrno(found ? EISDIR : errno, audiodec::ERR_READ_FAILED));
            return false;
        }
        std::FILE* stream = std::fopen(path, "rb");
        if (stream == nullptr) {
            decoder->Fail(audiodec::ErrorFromErrno(errno, audiodec::ERR_READ_FAILED));
            return false;
        }
        if (!decoder->Open(stream, kStreamCallbacks)) {
            // On failure libvorbisfile leaves the stream to its caller.
            std::fclose(stream);
            return false;
        }
        return true;
    } catch (...) {
        decoder->Fail(audiodec::ERR_OUT_OF_MEMORY);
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
    if (decoder->sample != audiodec::PcmSample::S16 || decoder->heldEnd > decoder->heldStart) {
        // Another sample format, or frames a Read held back: the block comes from Read.
        return decoder->DecodeBlockThroughRead();
    }
    const long bytes =
        ov_read(&decoder->vorbisFile, reinterpret_cast<char*>(decoder->pcm.get()),
                static_cast<int>(OggDecoder::kBufferBytes), 0, 2, 1, &decoder->currentSection);
    if (bytes > 0) {
        decoder->NoteDelivered(decoder->currentSection, bytes);
    } else if (bytes == 0) {
        decoder->NoteEnd();
    }
    return static_cast<int>(bytes);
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
    return IsReady(decoder) ? decoder->rate : 0;
}

extern "C" AUDIODEC_API int OggDecoderGetChannels(OggDecoder* decoder) {
    return IsReady(decoder) ? decoder->channels : 0;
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
