// The Ogg Vorbis family's host interface: memory and host input, bulk reads in three sample
// formats, exact positions and lengths.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "api/OggDecoder.h"
#include "api/OggStreamEnd.h"
#include "api/PublicErrors.h"

using namespace audiodec;

namespace {

// Gives a ByteSource the shape of fread, which libvorbisfile expects. An item size of 0 returns
// early, because the result is divided by it at the end.
size_t ReadSource(void* buffer, size_t size, size_t count, void* source) {
    if (size == 0) {
        return 0;
    }
    const int64_t got =
        static_cast<ByteSource*>(source)->Read(buffer, static_cast<int64_t>(size * count));
    if (got < 0) {
        errno = EIO;  // how libvorbisfile tells a failed read from the end
        return 0;
    }
    // Counts whole items as fread does: 10 bytes read with an item size of 4 give 2. With the size
    // of 1 that libvorbisfile uses, the count equals the bytes.
    return static_cast<size_t>(got) / size;
}

int SeekSource(void* source, ogg_int64_t offset, int origin) {
    // Seek answers with a negative value on failure; whatever else it returns becomes the 0 that
    // fseek gives for success.
    return static_cast<ByteSource*>(source)->Seek(offset, origin) >= 0 ? 0 : -1;
}

long TellSource(void* source) {
    return static_cast<long>(static_cast<ByteSource*>(source)->Tell());
}

// Turns libvorbisfile's codes into internal ones, the kind Fail expects. A library code handed to
// Fail directly would be looked up in the wrong set.
ErrorCode FromVorbisfile(long code) {
    switch (code) {
        case OV_EREAD:
            return ERR_READ_FAILED;
        case OV_ENOTVORBIS:
        case OV_EBADHEADER:
            return ERR_BAD_INPUT_FILE;
        case OV_EVERSION:
            return ERR_UNSUPPORTED;
        case OV_ENOSEEK:
            return ERR_UNSEEKABLE;
        case OV_EINVAL:
            return ERR_BAD_ARGUMENT;
        // Lost, corrupt or misplaced data inside a stream is reported as one kind of damage, apart
        // from a file that could not be recognised at all.
        case OV_HOLE:
        case OV_EBADLINK:
        case OV_EBADPACKET:
        case OV_ENOTAUDIO:
            return ERR_BAD_CHECKSUM;
        default:
            return ERR_UNDEFINED;
    }
}

// Frames of the held-back piece in bytes per frame.
size_t SampleBytes(PcmSample sample) {
    return PcmSampleBytes(sample);
}

}  // namespace

// Neither set has a close callback: the handle's `source` owns the ByteSource, and ov_clear must
// not end it as well. Without a seek callback libvorbisfile treats the stream as unseekable, which
// is what ov_seekable later reports to NoteEnd, SeekFrame and TellFrame.
ov_callbacks audiodec::OggSourceCallbacks(bool seekable) {
    if (!seekable) {
        return ov_callbacks{ReadSource, nullptr, nullptr, nullptr};
    }
    return ov_callbacks{ReadSource, SeekSource, nullptr, TellSource};
}

int OggDecoder::Fail(int internal) {
    // The latest failure replaces the one before, and a later success does not reset it.
    lastError = ToPublicError(internal);
    return lastError;
}

// Opens the stream and resets the reading state. On failure the data source still belongs to the
// caller, which closes or drops it, and `opened` stays false so that another setup can be tried.
bool OggDecoder::Open(void* datasource, const ov_callbacks& callbacks) {
    // Allocated before the stream is opened, so that a lack of memory never leaves an open
    // vorbisFile to be cleared. The nothrow form turns the shortage into a null pointer, tested
    // next.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBufferBytes]);
    if (!buffer) {
        Fail(ERR_OUT_OF_MEMORY);
        return false;
    }
    held.clear();
    const int result = ov_open_callbacks(datasource, &vorbisFile, nullptr, 0, callbacks);
    if (result < 0) {
        // `source` is null when the handle reads a file stream. Where there is one, its own read
        // error comes first, because libvorbisfile's code may only say that the data made no
        // sense.
        const ErrorCode cause = source != nullptr ? source->ReadError() : ERR_SUCCESS;
        Fail(cause != ERR_SUCCESS ? cause : FromVorbisfile(result));
        return false;
    }
    // -1 asks for the current link, so the host can learn rate and channels before the first frame
    // is decoded; Read also needs `channels` to size its output.
    const vorbis_info* info = ov_info(&vorbisFile, -1);
    rate = info != nullptr ? static_cast<int>(info->rate) : 0;
    channels = info != nullptr ? info->channels : 0;
    pcm = std::move(buffer);
    currentSection = 0;
    heldStart = heldEnd = 0;
    delivered = 0;
    endChecked = false;
    // Set last: OggDecoderDelete calls ov_clear only when this is true, and the exports use it to
    // tell whether vorbisFile may be touched.
    opened = true;
    return true;
}

// Called by the 16-bit block path, which decodes without Read. It takes the format from the link
// the piece came from, since a chained stream may change it midway.
void OggDecoder::NoteDelivered(int section, long bytes) {
    const vorbis_info* info = ov_info(&vorbisFile, section);
    if (info != nullptr) {
        rate = static_cast<int>(info->rate);
        channels = info->channels;
    }
    if (channels > 0) {
        // A frame is 2 bytes per channel here, so 4096 bytes of stereo count as 1024 frames. The
        // test above keeps 0 channels from dividing by zero.
        delivered += bytes / (2 * channels);
    }
}

// Decodes the next piece in the handle's sample format into `held`, with its link's format:
// bytes (0 at the end), or a libvorbisfile code.
long OggDecoder::FillHeld() {
    int section = 0;
    long bytes = 0;
    if (sample == PcmSample::F32) {
        float** channelsOut = nullptr;
        // The library returns one array per channel in memory of its own, good only until the next
        // call, so the samples are copied out below.
        const long frames = ov_read_float(&vorbisFile, &channelsOut, 4096, &section);
        if (frames <= 0) {
            return frames;
        }
        const vorbis_info* info = ov_info(&vorbisFile, section);
        const int count = info != nullptr ? info->channels : 0;
        // Grows only for a link with more channels than any before it.
        held.resize(std::max(
            held.size(), static_cast<size_t>(frames) * static_cast<size_t>(count) * sizeof(float)));
        auto* out = reinterpret_cast<float*>(held.data());
        for (long f = 0; f < frames; ++f) {
            for (int c = 0; c < count; ++c) {
                // Interleaves the channels in the order the library gives them: in stereo, frame 2
                // of channel 1 lands at index 5.
                out[f * count + c] = channelsOut[c][f];
            }
        }
        bytes = frames * count * static_cast<long>(sizeof(float));
    } else {
        // 16-bit into the back half, widened to the top of 32 bits in place.
        held.resize(std::max<size_t>(held.size(), kBufferBytes));
        // Widening doubles the size, so the 16-bit piece may fill only half the buffer. With 16384
        // bytes, up to 8192 are read, or 4096 samples, which then take all 16384.
        const size_t half = held.size() / 2;
        const long narrow = ov_read(&vorbisFile, reinterpret_cast<char*>(held.data() + half),
                                    static_cast<int>(half), 0, 2, 1, &section);
        if (narrow <= 0) {
            return narrow;
        }
        WidenPcm16(held.data() + half, static_cast<size_t>(narrow) / 2, held.data());
        bytes = narrow * 2;
    }
    const vorbis_info* info = ov_info(&vorbisFile, section);
    heldRate = info != nullptr ? static_cast<int>(info->rate) : 0;
    // Falls back to 1 channel, not 0, because Read divides by a frame size made from this value.
    heldChannels = info != nullptr ? info->channels : 1;
    heldStart = 0;
    heldEnd = static_cast<size_t>(bytes);
    return bytes;
}

// Fills the destination from held-back frames first, then by decoding, until it is full, the
// stream ends, the format changes or an error stops it. It returns the frames written, 0 at the
// end, or a public error code.
int OggDecoder::Read(uint8_t* destination, int frames) {
    const size_t sampleBytes = SampleBytes(sample);
    // Never more bytes than `frames` of the format the host was last told.
    const size_t capacity =
        static_cast<size_t>(frames) * static_cast<size_t>(channels) * sampleBytes;
    size_t written = 0;
    int64_t framesOut = 0;
    int outRate = 0;
    int outChannels = 0;
    while (written < capacity) {
        // Held frames precede whatever the decoder gives next, so they must go out before anything
        // new is decoded.
        if (heldEnd > heldStart) {
            // outChannels is 0 until this call has delivered something, so a new format is
            // accepted at the start of a call but not in the middle.
            if (outChannels != 0 && (heldRate != outRate || heldChannels != outChannels)) {
                break;  // one call never spans a change of format
            }
            outRate = heldRate;
            outChannels = heldChannels;
            const size_t frameBytes = static_cast<size_t>(heldChannels) * sampleBytes;
            // Limited by room, by what is held and by the frames asked for. For 1000 frames of
            // 16-bit stereo the room is 4000 bytes: a mono link stops at 1000 frames, and a
            // 6-channel link at 333.
            const size_t take =
                std::min({(capacity - written) / frameBytes, (heldEnd - heldStart) / frameBytes,
                          static_cast<size_t>(frames - framesOut)});
            // The room left is smaller than one frame; without this break the loop would turn
            // forever.
            if (take == 0) {
                break;
            }
            std::memcpy(destination + written, held.data() + heldStart, take * frameBytes);
            heldStart += take * frameBytes;
            written += take * frameBytes;
            framesOut += static_cast<int64_t>(take);
            continue;
        }
        long got = 0;
        if (sample == PcmSample::S16) {
            // Straight into the host's buffer; libvorbisfile never writes past what it is given.
            int section = 0;
            // The current link's frame size limits the request. It is an estimate, as the piece
            // may come from the next link, so the result is checked again below.
            const vorbis_info* current = ov_info(&vorbisFile, -1);
            const size_t currentFrame =
                2 * static_cast<size_t>(current != nullptr ? current->channels : 1);
            const size_t room = std::min(capacity - written,
                                         static_cast<size_t>(frames - framesOut) * currentFrame);
            // The cap of 1 << 20 bytes keeps the cast to int in range; the loop fetches the rest
            // of a larger request. The arguments 0, 2, 1 ask for little-endian, 16-bit, signed
            // samples.
            got = ov_read(&vorbisFile, reinterpret_cast<char*>(destination + written),
                          static_cast<int>(std::min<size_t>(room, 1 << 20)), 0, 2, 1, &section);
            if (got > 0) {
                const vorbis_info* info = ov_info(&vorbisFile, section);
                const int pieceRate = info != nullptr ? static_cast<int>(info->rate) : 0;
                const int pieceChannels = info != nullptr ? info->channels : 1;
                const size_t frameBytes = 2 * static_cast<size_t>(pieceChannels);
                size_t keep = 0;
                if (outChannels == 0 || (pieceRate == outRate && pieceChannels == outChannels)) {
                    outRate = pieceRate;
                    outChannels = pieceChannels;
                    // Say 1000 frames are wanted while stereo is current, so 4000 bytes are asked
                    // for. If a mono piece fills them, it has 2000 frames: 1000 are kept and the
                    // other 2000 bytes are held.
                    keep = std::min(static_cast<size_t>(got) / frameBytes,
                                    static_cast<size_t>(frames - framesOut)) *
                           frameBytes;
                    written += keep;
                    framesOut += static_cast<int64_t>(keep / frameBytes);
                }
                if (keep < static_cast<size_t>(got)) {
                    // A new link's samples, or more frames than asked for: the next call's.
                    const size_t rest = static_cast<size_t>(got) - keep;
                    held.resize(std::max(held.size(), rest));
                    // `written` already includes the kept part, so this copies from the first byte
                    // that does not belong to this call.
                    std::memmove(held.data(), destination + written, rest);
                    heldStart = 0;
                    heldEnd = rest;
                    heldRate = pieceRate;
                    heldChannels = pieceChannels;
                    break;
                }
                continue;
            }
        } else {
            got = FillHeld();
            if (got > 0) {
                // The decoded piece now lies in `held`; the branch at the top of the loop copies
                // it out on the next turn.
                continue;
            }
        }
        if (got == 0) {
            if (framesOut == 0) {
                NoteEnd();  // by the call that returns 0, so a host tells it from a hole
            }
            break;
        }
        if (got == OV_HOLE) {
            // Lost data: decoding goes on after it, and the handle keeps what happened.
            Fail(ERR_BAD_CHECKSUM);
            continue;
        }
        // Kept in the library's own numbering for DecodeBlockThroughRead, whose callers expect
        // libvorbisfile codes.
        lastVorbisError = static_cast<int>(got);
        if (framesOut > 0) {
            break;  // the frames before the failure go out first; the next call meets it
        }
        return Fail(FromVorbisfile(got));
    }
    // The handle describes the frames just delivered, not those of a link still held back. A call
    // that delivered nothing leaves the format as it was.
    if (outChannels != 0) {
        rate = outRate;
        channels = outChannels;
    }
    delivered += framesOut;
    return static_cast<int>(framesOut);
}

void OggDecoder::NoteEnd() {
    if (endChecked || !ov_seekable(&vorbisFile)) {
        return;
    }
    // Marked before the check, so a host that keeps reading at the end does not repeat it. A short
    // stream only records an error; the read itself still returns 0.
    endChecked = true;
    if (OggStreamEndsShort(&vorbisFile)) {
        Fail(ERR_DAMAGED);
    }
}

// Serves OggDecoderDecodeBlock through Read, using the handle's own buffer, and translates the
// result back to bytes or a libvorbisfile code.
int OggDecoder::DecodeBlockThroughRead() {
    const size_t frameBytes = static_cast<size_t>(channels) * SampleBytes(sample);
    if (frameBytes == 0) {
        return OV_EINVAL;
    }
    // As many whole frames as the buffer holds: stereo 32-bit samples take 8 bytes a frame, so
    // 16384 bytes make 2048 frames.
    const int got = Read(pcm.get(), static_cast<int>(kBufferBytes / frameBytes));
    if (got < 0) {
        return lastVorbisError < 0 ? lastVorbisError : OV_EFAULT;
    }
    // `channels` is read again rather than reusing frameBytes, because Read may have moved on to a
    // link with another channel count.
    return got * channels * static_cast<int>(SampleBytes(sample));
}

int OggDecoder::SeekFrame(int64_t frame) {
    if (!ov_seekable(&vorbisFile)) {
        return Fail(ERR_UNSEEKABLE);
    }
    const ogg_int64_t total = ov_pcm_total(&vorbisFile, -1);
    // A frame equal to the total is allowed and means the end. If the total is unknown (negative),
    // only the lower bound is tested.
    if (frame < 0 || (total >= 0 && frame > total)) {
        return Fail(ERR_BAD_ARGUMENT);
    }
    const int result = ov_pcm_seek(&vorbisFile, frame);
    // Held frames belong to the old position, so they are dropped even if the seek failed.
    heldStart = heldEnd = 0;
    if (result != 0) {
        return Fail(FromVorbisfile(result));
    }
    if (ov_pcm_tell(&vorbisFile) != frame) {
        // Granule positions that contradict each other (a damaged stream): not where asked.
        return Fail(ERR_BAD_CHECKSUM);
    }
    // The new position may lie in another link; Read sizes its next output from `channels`, so the
    // format must follow.
    const vorbis_info* info = ov_info(&vorbisFile, -1);
    if (info != nullptr) {
        rate = static_cast<int>(info->rate);
        channels = info->channels;
    }
    return AUDIODEC_OK;
}

int64_t OggDecoder::TellFrame() {
    const size_t frameBytes = static_cast<size_t>(heldChannels) * SampleBytes(sample);
    const int64_t heldFrames = heldEnd > heldStart && frameBytes > 0
                                   ? static_cast<int64_t>((heldEnd - heldStart) / frameBytes)
                                   : 0;
    if (!ov_seekable(&vorbisFile)) {
        // Without seeking, the position is the count of frames handed out. Held frames are not in
        // it, as Read adds only what it delivered.
        return delivered;
    }
    // The decoder runs ahead of the host by what is held: at 5000 with 1000 frames held, the host
    // stands at 4000.
    return ov_pcm_tell(&vorbisFile) - heldFrames;
}

namespace {

bool IsReady(const OggDecoder* decoder) {
    return decoder != nullptr && decoder->opened;
}

bool SetupFromSource(OggDecoder* decoder, std::unique_ptr<ByteSource> source) {
    if (!source) {
        decoder->Fail(ERR_OUT_OF_MEMORY);
        return false;
    }
    // Stored before Open, which asks `source` for its read error and gives libvorbisfile a raw
    // pointer to it. The handle must keep it alive as long as the stream is open.
    decoder->source = std::move(source);
    const ov_callbacks callbacks = OggSourceCallbacks(decoder->source->Seekable());
    if (!decoder->Open(decoder->source.get(), callbacks)) {
        decoder->source.reset();
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

AUDIODEC_API int OggDecoderSetSampleFormat(OggDecoder* decoder, int format) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    // The format is fixed once a stream is open, because bytes in `held` are measured in it and
    // would be misread after a change.
    if (decoder->opened) {
        return decoder->Fail(ERR_UNDEFINED);
    }
    switch (format) {
        case AUDIODEC_SAMPLE_DEFAULT:
            decoder->sample = PcmSample::S16;
            return AUDIODEC_OK;
        case AUDIODEC_SAMPLE_F32:
            decoder->sample = PcmSample::F32;
            return AUDIODEC_OK;
        case AUDIODEC_SAMPLE_S32:
            decoder->sample = PcmSample::S32;
            return AUDIODEC_OK;
        default:
            return decoder->Fail(ERR_BAD_ARGUMENT);
    }
}

AUDIODEC_API bool OggDecoderSetupMemory(OggDecoder* decoder, const void* data, size_t bytes) {
    if (decoder == nullptr || decoder->opened) {
        return false;
    }
    if (data == nullptr && bytes > 0) {
        decoder->Fail(ERR_BAD_ARGUMENT);
        return false;
    }
    try {
        return SetupFromSource(decoder, OpenMemorySource(data, bytes));
    } catch (...) {
        // An exception must not cross into the host's C code; whatever was thrown is reported as a
        // lack of memory.
        decoder->Fail(ERR_OUT_OF_MEMORY);
        return false;
    }
}

AUDIODEC_API bool OggDecoderSetupIo(OggDecoder* decoder, const AudiodecIo* io, void* user) {
    if (decoder == nullptr || decoder->opened) {
        return false;
    }
    // Checked here because *io is dereferenced below, before the source exists.
    if (io == nullptr || io->read == nullptr) {
        decoder->Fail(ERR_BAD_ARGUMENT);
        return false;
    }
    try {
        return SetupFromSource(decoder, OpenHostSource(*io, user));
    } catch (...) {
        decoder->Fail(ERR_OUT_OF_MEMORY);
        return false;
    }
}

AUDIODEC_API int OggDecoderRead(OggDecoder* decoder, void* destination, int frames) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (!IsReady(decoder)) {
        return decoder->Fail(ERR_UNDEFINED);
    }
    if (frames < 0 || (destination == nullptr && frames > 0)) {
        return decoder->Fail(ERR_BAD_ARGUMENT);
    }
    try {
        return decoder->Read(static_cast<uint8_t*>(destination), frames);
    } catch (...) {
        // Growing `held` inside Read can throw, and this turns it into a return code.
        return decoder->Fail(ERR_OUT_OF_MEMORY);
    }
}

AUDIODEC_API int64_t OggDecoderGetTotalFrames(OggDecoder* decoder) {
    if (decoder == nullptr) {
        return -1;
    }
    if (!IsReady(decoder)) {
        decoder->Fail(ERR_UNDEFINED);
        return -1;
    }
    // An unseekable stream has no known length in advance, so this is refused with its own cause.
    if (!ov_seekable(&decoder->vorbisFile)) {
        decoder->Fail(ERR_UNSEEKABLE);
        return -1;
    }
    // -1 asks for the sum over all links of a chained stream, not the length of one.
    const ogg_int64_t total = ov_pcm_total(&decoder->vorbisFile, -1);
    if (total < 0) {
        decoder->Fail(FromVorbisfile(total));
        return -1;
    }
    return total;
}

AUDIODEC_API int OggDecoderSeekFrame(OggDecoder* decoder, int64_t frame) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (!IsReady(decoder)) {
        return decoder->Fail(ERR_UNDEFINED);
    }
    return decoder->SeekFrame(frame);
}

AUDIODEC_API int64_t OggDecoderTellFrame(OggDecoder* decoder) {
    return IsReady(decoder) ? decoder->TellFrame() : -1;
}

AUDIODEC_API int OggDecoderGetError(OggDecoder* decoder) {
    return decoder != nullptr ? decoder->lastError : AUDIODEC_E_ARGUMENT;
}

}  // extern "C"
