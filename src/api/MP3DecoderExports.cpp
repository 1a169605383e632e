// The MP3 family's host interface: memory and host input, bulk reads, exact positions and
// lengths, the output's format.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "api/MP3Decoder.h"
#include "api/PublicErrors.h"

using namespace audiodec;

// Opens a decoder on the stored path at the first need and keeps it in decoder_ for later calls.
// Reads stay with the conversion stream until decoderActive_ is set. A handle that was not set up
// gets null with no failure recorded.
Mp3StreamDecoder* MP3Decoder::StreamDecoder() {
    if (decoder_ == nullptr && converting_) {
        ErrorCode error = ERR_SUCCESS;
        std::unique_ptr<ByteSource> source = OpenFileSource(path_.c_str(), &error);
        if (!source) {
            Fail(error);
            return nullptr;
        }
        decoder_ = Mp3StreamDecoder::Open(std::move(source), options, &error);
        if (decoder_ == nullptr) {
            // The conversion stream found nothing either: an empty stream has no length to scan.
            Fail(error);
            return nullptr;
        }
    }
    return decoder_.get();
}

// The result counts frames, not bytes. On the conversion route a frame is 4 bytes, so destination
// needs room for frames * 4.
int64_t MP3Decoder::Read(uint8_t* destination, int64_t frames) {
    if (decoderActive_) {
        return decoder_->Read(destination, frames);
    }
    // The conversion stream's blocks, cut to the request; the rest waits in the buffer for the
    // next Read or DecodeBlock, so both see one sequence of bytes.
    int64_t delivered = 0;
    while (delivered < frames) {
        if (heldEnd_ == heldStart_) {
            const int bytes = ConvertBlock();
            if (bytes < 0) {
                return delivered > 0 ? delivered : -ERR_READ_FAILED;
            }
            if (bytes == 0) {
                break;
            }
            heldStart_ = 0;
            heldEnd_ = static_cast<uint32_t>(bytes);
        }
        // The smaller of what is still wanted and what is held. For 1200 frames and blocks of 4608
        // bytes, the first turn takes 1152 and the next 48, leaving 1104 held.
        const int64_t take = std::min<int64_t>(frames - delivered, (heldEnd_ - heldStart_) / 4);
        std::memcpy(destination + delivered * 4, pcmBuffer.get() + heldStart_,
                    static_cast<size_t>(take) * 4);
        heldStart_ += static_cast<uint32_t>(take * 4);
        delivered += take;
    }
    convertedFrames_ += delivered;
    return delivered;
}

int64_t MP3Decoder::TotalFrames() {
    Mp3StreamDecoder* decoder = StreamDecoder();
    if (decoder == nullptr) {
        return -1;
    }
    ErrorCode error = ERR_SUCCESS;
    const int64_t total = decoder->TotalFrames(&error);
    // A negative total is the sign of failure; its cause comes through error and is kept on the
    // handle.
    if (total < 0) {
        Fail(error);
    }
    return total;
}

int MP3Decoder::SeekFrame(int64_t frame) {
    Mp3StreamDecoder* decoder = StreamDecoder();
    if (decoder == nullptr) {
        return lastError != AUDIODEC_OK ? lastError : Fail(ERR_UNDEFINED);
    }
    // The decoder must reach the frame before the conversion is given up, so a refused seek
    // changes neither route nor position.
    const int result = decoder->Seek(frame);
    if (result != ERR_SUCCESS) {
        return Fail(result);
    }
    if (!decoderActive_) {
        // From here on the stream decoder serves the handle; the buffer stays where it is.
        ReleaseConversion();
        decoderActive_ = true;
    }
    return AUDIODEC_OK;
}

int64_t MP3Decoder::TellFrame() const {
    if (decoderActive_) {
        return decoder_->Tell();
    }
    // Counts frames handed out, not those converted and still held.
    return converting_ ? convertedFrames_ : -1;
}

int MP3Decoder::OutputRate() const {
    if (decoderActive_) {
        return decoder_->OutputRate();
    }
    // The conversion stream's output rate is fixed; 0 tells that nothing is set up.
    return converting_ ? 44100 : 0;
}

int MP3Decoder::OutputChannels() const {
    if (decoderActive_) {
        return decoder_->OutputChannels();
    }
    return converting_ ? 2 : 0;
}

namespace {

// Runs an export's body; nothing thrown leaves the library, and a failure stays on the handle.
template <typename Body>
auto Guarded(MP3Decoder* decoder, decltype(std::declval<Body>()()) failed, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        decoder->Fail(ERR_OUT_OF_MEMORY);
    } catch (...) {
        decoder->Fail(ERR_UNDEFINED);
    }
    return failed;
}

// Options may change only before a successful setup. The conversion route opens its second decoder
// later with these options, and a change in between would give it another output format than the
// conversion stream has. After a failed setup setUp is still false, so changes are accepted again.
int BeforeSetup(MP3Decoder* decoder) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (decoder->setUp) {
        return decoder->Fail(ERR_UNDEFINED);
    }
    return AUDIODEC_OK;
}

}  // namespace

extern "C" {

AUDIODEC_API int MP3DecoderKeepSourceFormat(MP3Decoder* decoder, bool keep) {
    const int refused = BeforeSetup(decoder);
    if (refused == AUDIODEC_OK) {
        decoder->options.keepSourceFormat = keep;
    }
    return refused;
}

AUDIODEC_API int MP3DecoderSetSampleFormat(MP3Decoder* decoder, int format) {
    const int refused = BeforeSetup(decoder);
    if (refused != AUDIODEC_OK) {
        return refused;
    }
    // An unknown value is refused and leaves the earlier choice in place.
    switch (format) {
        case AUDIODEC_SAMPLE_DEFAULT:
            decoder->options.sample = PcmSample::S16;
            return AUDIODEC_OK;
        case AUDIODEC_SAMPLE_F32:
            decoder->options.sample = PcmSample::F32;
            return AUDIODEC_OK;
        case AUDIODEC_SAMPLE_S32:
            decoder->options.sample = PcmSample::S32;
            return AUDIODEC_OK;
        default:
            return decoder->Fail(ERR_BAD_ARGUMENT);
    }
}

AUDIODEC_API bool MP3DecoderSetupMemory(MP3Decoder* decoder, const void* data, size_t bytes) {
    if (decoder == nullptr) {
        return false;
    }
    // A null pointer with zero bytes goes on as an empty input; only null with a length is refused
    // here.
    if (data == nullptr && bytes > 0) {
        decoder->Fail(ERR_BAD_ARGUMENT);
        return false;
    }
    return Guarded(decoder, false, [&] {
        // The second argument is the cause SetupSource records if no source could be made.
        return decoder->SetupSource(OpenMemorySource(data, bytes), ERR_OUT_OF_MEMORY);
    });
}

AUDIODEC_API bool MP3DecoderSetupIo(MP3Decoder* decoder, const AudiodecIo* io, void* user) {
    if (decoder == nullptr) {
        return false;
    }
    // Only the read callback is required at this point; seek and tell are passed on as given.
    if (io == nullptr || io->read == nullptr) {
        decoder->Fail(ERR_BAD_ARGUMENT);
        return false;
    }
    return Guarded(decoder, false, [&] {
        return decoder->SetupSource(OpenHostSource(*io, user), ERR_OUT_OF_MEMORY);
    });
}

AUDIODEC_API int MP3DecoderGetSampleRate(MP3Decoder* decoder) {
    // Needs no check for a finished setup, since OutputRate gives 0 without one.
    return decoder != nullptr ? decoder->OutputRate() : 0;
}

AUDIODEC_API int MP3DecoderGetChannels(MP3Decoder* decoder) {
    return decoder != nullptr ? decoder->OutputChannels() : 0;
}

AUDIODEC_API int MP3DecoderRead(MP3Decoder* decoder, void* destination, int frames) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    // Also turns away a handle whose setup failed, because neither route is open then.
    if (!decoder->Ready()) {
        return decoder->Fail(ERR_UNDEFINED);
    }
    // Zero frames with a null destination is allowed.
    if (frames < 0 || (destination == nullptr && frames > 0)) {
        return decoder->Fail(ERR_BAD_ARGUMENT);
    }
    return Guarded(decoder, AUDIODEC_E_FAILED, [&] {
        const int64_t got = decoder->Read(static_cast<uint8_t*>(destination), frames);
        // Read gives internal codes negated, so the sign is turned back before Fail makes the
        // public code.
        return got < 0 ? decoder->Fail(static_cast<int>(-got)) : static_cast<int>(got);
    });
}

AUDIODEC_API int64_t MP3DecoderGetTotalFrames(MP3Decoder* decoder) {
    if (decoder == nullptr) {
        return -1;
    }
    if (!decoder->Ready()) {
        // The return value can only say -1, so the cause goes on the handle for
        // MP3DecoderGetError.
        decoder->Fail(ERR_UNDEFINED);
        return -1;
    }
    return Guarded(decoder, int64_t{-1}, [&] { return decoder->TotalFrames(); });
}

AUDIODEC_API int MP3DecoderSeekFrame(MP3Decoder* decoder, int64_t frame) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (!decoder->Ready()) {
        return decoder->Fail(ERR_UNDEFINED);
    }
    // SeekFrame returns public codes already, so its result goes out as it is; AUDIODEC_E_FAILED
    // stands for a thrown exception, whose cause is on the handle.
    return Guarded(decoder, AUDIODEC_E_FAILED, [&] { return decoder->SeekFrame(frame); });
}

AUDIODEC_API int64_t MP3DecoderTellFrame(MP3Decoder* decoder) {
    return decoder != nullptr ? decoder->TellFrame() : -1;
}

AUDIODEC_API int MP3DecoderGetError(MP3Decoder* decoder) {
    // Successful calls do not clear lastError, so the code may stem from an earlier call.
    return decoder != nullptr ? decoder->lastError : AUDIODEC_E_ARGUMENT;
}

}  // extern "C"
