/*
 * Turns MP3 input into PCM over one of two routes behind a single handle. Setup normally feeds a
 * file in chunks to a conversion stream, while SetupSource, and Setup for other output formats,
 * open an engine that reads the input itself. The flags converting_ and decoderActive_ tell
 * DecodeBlock, Read and the position and format queries which route serves them. The conversion
 * route can also open an engine on the same file for its length, a seek or the check at the end,
 * and a successful seek moves the handle over to that engine. A setup must succeed before anything
 * is decoded.
 */
#include "api/MP3Decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "api/PublicErrors.h"

using namespace audiodec;

namespace {

// Enumeration callback: instance carries the MP3Decoder whose count is raised. Returning 1 asks
// the ACM to go on, so a driver that cannot be queried or opened is passed over instead of ending
// the search.
BOOL CountMp3FormatTags(HACMDRIVERID driverId, uintptr_t instance, uint32_t support) {
    if ((support & ACMDRIVERDETAILS_SUPPORTF_CODEC) == 0) {
        return 1;
    }
    auto* decoder = reinterpret_cast<MP3Decoder*>(instance);
    ACMDRIVERDETAILSW details{};
    // The ACM reads cbStruct to learn which size of structure it was given, so it must be set
    // before the call; the same holds for the tag details below.
    details.cbStruct = sizeof(details);
    if (acmDriverDetailsW(driverId, &details, 0) != MMSYSERR_NOERROR) {
        return 1;
    }
    HACMDRIVER driver = nullptr;
    if (acmDriverOpen(&driver, driverId, 0) != MMSYSERR_NOERROR) {
        return 1;
    }
    for (uint32_t index = 0; index < details.cFormatTags; ++index) {
        ACMFORMATTAGDETAILSW tag{};
        tag.cbStruct = sizeof(tag);
        tag.dwFormatTagIndex = index;
        if (acmFormatTagDetailsW(driver, &tag, ACM_FORMATTAGDETAILSF_INDEX) == MMSYSERR_NOERROR &&
            tag.dwFormatTag == WAVE_FORMAT_MPEGLAYER3) {
            ++decoder->mp3FormatTagCount;
        }
    }
    acmDriverClose(driver, 0);
    return 1;
}

}  // namespace

MP3Decoder::~MP3Decoder() {
    // The conversion stream is a raw handle that no member's destructor closes, so it has to be
    // released here.
    Release();
}

// The conversion stream and its file; the buffers stay, since the host may hold them.
void MP3Decoder::ReleaseConversion() {
    if (stream != nullptr) {
        // The order matters: the header is unprepared while the stream is still open and before
        // mp3Buffer, which the header points into, is freed.
        acmStreamUnprepareHeader(stream, &streamHeader, 0);
        acmStreamClose(stream, 0);
        stream = nullptr;
    }
    mp3Buffer.reset();
    streamHeader = {};
    if (file.is_open()) {
        file.close();
    }
    // Drops the end-of-file and failure bits, so the same ifstream can serve another file.
    file.clear();
    mp3Fill_ = 0;
    fileEnded_ = false;
    ended_ = false;
    converting_ = false;
    heldStart_ = heldEnd_ = 0;
    convertedFrames_ = 0;
}

// Unlike ReleaseConversion this also frees pcmBuffer, so a pointer the host got from Buffer() ends
// here. lastError is left alone and can still be read afterwards.
void MP3Decoder::Release() {
    ReleaseConversion();
    decoder_.reset();
    decoderActive_ = false;
    pcmBuffer.reset();
    pcmBufferSize = 0;
    path_.clear();
    setUp = false;
}

int MP3Decoder::Fail(int internal) {
    lastError = ToPublicError(internal);
    return lastError;
}

bool MP3Decoder::Setup(const char* path) {
    // A repeated Setup starts over on the new file.
    Release();
    if (path == nullptr) {
        Fail(ERR_BAD_ARGUMENT);
        return false;
    }
    if (options.keepSourceFormat || options.sample != PcmSample::S16) {
        // Only the stream decoder gives another format.
        ErrorCode error = ERR_SUCCESS;
        std::unique_ptr<ByteSource> source = OpenFileSource(path, &error);
        // A null source is passed on as well; SetupSource then records the open error.
        return SetupSource(std::move(source), error);
    }
    acmDriverEnum(CountMp3FormatTags, reinterpret_cast<uintptr_t>(this), 0);
    // Without a driver that offers an MPEG Layer-3 format tag there is nothing to convert with, so
    // setup stops before a stream is opened.
    if (mp3FormatTagCount <= 0) {
        Fail(ERR_UNSUPPORTED);
        return false;
    }
    // converting_ is set only once both have opened, so Ready stays false after a failure here. A
    // stream left open by a failed file open is closed by the next Setup or the destructor.
    if (!OpenConversion() || !OpenClassicFile(path)) {
        return false;
    }
    // Kept so that FileEngine can open the same file a second time.
    path_ = path;
    converting_ = true;
    setUp = true;
    return true;
}

namespace {

// The conversion's formats: MPEG Layer-3 in chunks of kChunkBytes to 44.1 kHz 16-bit stereo.
AcmWaveFormat ClassicOutputFormat() {
    AcmWaveFormat format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.nAvgBytesPerSec = 176400;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}

MPEGLAYER3WAVEFORMAT ClassicInputFormat() {
    MPEGLAYER3WAVEFORMAT format{};
    format.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    format.wfx.nChannels = 2;
    format.wfx.nSamplesPerSec = 44100;
    format.wfx.nAvgBytesPerSec = 16384;
    format.wfx.nBlockAlign = 1;
    format.wfx.wBitsPerSample = 0;
    format.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    format.wID = MPEGLAYER3_ID_MPEG;
    format.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
    // The same constant sizes mp3Buffer and the source length given to acmStreamSize, so block
    // size and feeding change together.
    format.nBlockSize = MP3Decoder::kChunkBytes;
    format.nFramesPerBlock = 1;
    format.nCodecDelay = 1393;
    return format;
}

}  // namespace

bool MP3Decoder::OpenConversion() {
    uint32_t formatSize = 0;
    // The size check makes sure that the larger MPEG Layer-3 structure fits the blocks allocated
    // from this value.
    if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatSize) != MMSYSERR_NOERROR ||
        formatSize < sizeof(MPEGLAYER3WAVEFORMAT)) {
        return false;
    }
    LocalBuffer destinationBlock(static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, formatSize)));
    LocalBuffer sourceBlock(static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, formatSize)));
    if (!destinationBlock || !sourceBlock) {
        return false;
    }
    const AcmWaveFormat destination = ClassicOutputFormat();
    std::memcpy(destinationBlock.get(), &destination, sizeof(destination));
    const MPEGLAYER3WAVEFORMAT source = ClassicInputFormat();
    std::memcpy(sourceBlock.get(), &source, sizeof(source));

    acmStreamOpen(&stream, nullptr, reinterpret_cast<const AcmWaveFormat*>(sourceBlock.get()),
                  reinterpret_cast<const AcmWaveFormat*>(destinationBlock.get()), nullptr, 0, 0, 0);
    // Failure is judged by the handle, not by the return value. This relies on stream being null
    // beforehand, which the Release at the start of Setup ensures.
    if (stream == nullptr) {
        return false;
    }
    // Asks how much PCM one full chunk can yield, which sizes pcmBuffer. From here on a failure
    // goes through Release, because there is now an open stream to close.
    if (acmStreamSize(stream, kChunkBytes, &pcmBufferSize, ACM_STREAMSIZEF_SOURCE) !=
            MMSYSERR_NOERROR ||
        pcmBufferSize == 0) {
        Release();
        return false;
    }
    mp3Buffer.reset(static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, kChunkBytes)));
    pcmBuffer.reset(static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, pcmBufferSize)));
    if (!mp3Buffer || !pcmBuffer) {
        Release();
        return false;
    }
    streamHeader = {};
    streamHeader.cbStruct = sizeof(streamHeader);
    // The header ties the stream to both buffers, so neither may be replaced until it is
    // unprepared. ConvertBlock changes only the lengths.
    streamHeader.pbSrc = mp3Buffer.get();
    streamHeader.cbSrcLength = kChunkBytes;
    streamHeader.pbDst = pcmBuffer.get();
    streamHeader.cbDstLength = pcmBufferSize;
    if (acmStreamPrepareHeader(stream, &streamHeader, 0) != MMSYSERR_NOERROR) {
        Release();
        return false;
    }
    return true;
}

bool MP3Decoder::OpenClassicFile(const char* path) {
    // A folder opens as a stream on this system but cannot be read.
    std::error_code ignored;
    // The error_code overload does not throw when the path cannot be examined; it returns false,
    // and the open below reports the failure.
    if (std::filesystem::is_directory(path, ignored)) {
        Fail(ErrorFromErrno(EISDIR, ERR_BAD_INPUT_FILE));
        return false;
    }
    // Cleared so that a value left by an earlier call is not taken for the cause of this open.
    errno = 0;
    file.open(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        Fail(ErrorFromErrno(errno, ERR_READ_FAILED));
        return false;
    }
    return true;
}

bool MP3Decoder::SetupSource(std::unique_ptr<ByteSource> source, ErrorCode openError) {
    Release();
    if (!source) {
        // A null source that comes without a cause is taken for a failed allocation.
        Fail(openError != ERR_SUCCESS ? openError : ERR_OUT_OF_MEMORY);
        return false;
    }
    // Allocated before the engine is opened, so nothing is left that can fail once the engine
    // exists.
    pcmBuffer.reset(static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, kStreamBlockBytes)));
    if (!pcmBuffer) {
        Fail(ERR_OUT_OF_MEMORY);
        return false;
    }
    ErrorCode error = ERR_SUCCESS;
    decoder_ = OpenEngine(std::move(source), &error);
    if (!decoder_) {
        Fail(error);
        pcmBuffer.reset();
        return false;
    }
    pcmBufferSize = kStreamBlockBytes;
    decoderActive_ = true;
    setUp = true;
    return true;
}

// Returns the number of bytes now at the start of pcmBuffer, 0 at the end and -1 on failure.
// Either route can serve it, and calls may be mixed with Read.
int MP3Decoder::DecodeBlock() {
    if (decoderActive_) {
        // Rounds down to whole frames: with 4-byte frames a buffer of 16384 bytes takes 4096.
        const auto frames = static_cast<int64_t>(pcmBufferSize / decoder_->FrameBytes());
        const int64_t got = decoder_->Read(pcmBuffer.get(), frames);
        if (got < 0) {
            // The engine returns its error codes negated.
            Fail(static_cast<int>(-got));
            return -1;
        }
        NoteDamage();
        if (got == 0) {
            CheckEnd();
        }
        return static_cast<int>(got * static_cast<int64_t>(decoder_->FrameBytes()));
    }
    if (heldEnd_ > heldStart_) {
        // What a Read left of the last converted block comes first.
        const uint32_t held = heldEnd_ - heldStart_;
        // The host reads from the start of the buffer, so the rest moves there; the ranges may
        // overlap, hence memmove. With heldStart_ 1000 and heldEnd_ 4608, 3608 bytes move and
        // count as 902 frames.
        std::memmove(pcmBuffer.get(), pcmBuffer.get() + heldStart_, held);
        heldStart_ = heldEnd_ = 0;
        convertedFrames_ += held / 4;
        return static_cast<int>(held);
    }
    const int bytes = ConvertBlock();
    if (bytes > 0) {
        // ConvertBlock does not count frames itself, because Read may hand out only part of a
        // block.
        convertedFrames_ += bytes / 4;
    } else if (bytes == 0) {
        CheckEnd();
    }
    return bytes;
}

// Each turn tops up mp3Buffer, converts it and moves the unused bytes to the front. The first turn
// that yields PCM ends the call, so block lengths can vary.
int MP3Decoder::ConvertBlock() {
    if (!file.is_open()) {
        return -1;
    }
    while (!ended_) {
        if (!fileEnded_ && mp3Fill_ < kChunkBytes) {
            // New bytes go behind those left over: with 100 waiting, up to 422 are read.
            file.read(reinterpret_cast<char*>(mp3Buffer.get()) + mp3Fill_,
                      static_cast<std::streamsize>(kChunkBytes - mp3Fill_));
            mp3Fill_ += static_cast<uint32_t>(file.gcount());
            if (file.bad()) {
                Fail(ERR_READ_FAILED);
                return -1;
            }
            // The end shows only when a read asks for more than is left. A file of 1044 bytes
            // taken in two full chunks needs a third, empty read to set it.
            fileEnded_ = file.eof();
        }
        streamHeader.cbSrcLength = mp3Fill_;
        // Both counts are zeroed because the result of the conversion is not looked at: a refused
        // chunk then shows as nothing used and nothing produced.
        streamHeader.cbSrcLengthUsed = 0;
        streamHeader.cbDstLengthUsed = 0;
        // The last chunk is converted too, short or not, and once the file is used up the
        // empty conversions drain the codec until it has nothing left.
        const uint32_t flags =
            ACM_STREAMCONVERTF_BLOCKALIGN | (fileEnded_ ? ACM_STREAMCONVERTF_END : 0);
        acmStreamConvert(stream, &streamHeader, flags);
        // Clamped so that a count beyond the buffer can neither wrap the subtraction below nor
        // send the caller past pcmBuffer.
        const uint32_t used = std::min(streamHeader.cbSrcLengthUsed, mp3Fill_);
        const uint32_t produced = std::min(streamHeader.cbDstLengthUsed, pcmBufferSize);
        if (produced == 0 && used == 0) {
            // Nothing came of the chunk: drop it, so a refused piece cannot stall decoding; at
            // the end of the file this means everything has been delivered.
            mp3Fill_ = 0;
            ended_ = fileEnded_;
        } else {
            std::memmove(mp3Buffer.get(), mp3Buffer.get() + used, mp3Fill_ - used);
            mp3Fill_ -= used;
        }
        // The codec may take input before giving output. The loop then goes on, since callers read
        // a 0 as the end.
        if (produced > 0) {
            return static_cast<int>(produced);
        }
    }
    return 0;
}

std::unique_ptr<Mp3Engine> MP3Decoder::OpenEngine(std::unique_ptr<ByteSource> source,
                                                  ErrorCode* error) {
    EngineOptions engineOptions;
    engineOptions.mp3ClassicOutput = !options.keepSourceFormat;
    // S16 is passed on as SampleFormat::Default.
    engineOptions.sampleFormat = options.sample == PcmSample::F32   ? SampleFormat::Float32
                                 : options.sample == PcmSample::S32 ? SampleFormat::Int32
                                                                    : SampleFormat::Default;
    Report failure;
    std::unique_ptr<Mp3Engine> engine =
        OpenMp3EngineForFamily(std::move(source), engineOptions, &failure);
    *error = engine ? ERR_SUCCESS : failure.code;
    return engine;
}

// The engine is kept in decoder_ and reused by later calls. Having one does not switch routes;
// only decoderActive_ does.
Mp3Engine* MP3Decoder::FileEngine(ErrorCode* error) {
    *error = ERR_SUCCESS;
    if (decoder_ == nullptr && converting_) {
        std::unique_ptr<ByteSource> source = OpenFileSource(path_.c_str(), error);
        if (source) {
            // Null when the conversion stream found nothing either: an empty stream has no length.
            decoder_ = OpenEngine(std::move(source), error);
        }
    }
    return decoder_.get();
}

Mp3Engine* MP3Decoder::StreamDecoder() {
    ErrorCode error = ERR_SUCCESS;
    Mp3Engine* engine = FileEngine(&error);
    // A handle that was not set up gives null with ERR_SUCCESS, and then no failure is recorded.
    if (engine == nullptr && error != ERR_SUCCESS) {
        Fail(error);
    }
    return engine;
}

// Damage the engine found among the frames it delivered stays the handle's error.
void MP3Decoder::NoteDamage() {
    // Needs decoder_, so callers test decoderActive_ first.
    if (decoder_->LastReport().code == ERR_DAMAGED) {
        Fail(ERR_DAMAGED);
    }
}

void MP3Decoder::CheckEnd() {
    bool cutShort = false;
    if (decoderActive_) {
        cutShort = decoder_->MissingFrames() > 0;
    } else if (converting_) {
        // The engine over the same file knows the stated length (its own position is not used).
        // A file it cannot open (no MPEG audio at all) states none: nothing to note.
        ErrorCode ignored = ERR_SUCCESS;
        Mp3Engine* engine = FileEngine(&ignored);
        const int64_t stated = engine != nullptr ? engine->StatedFrames() : -1;
        // A negative length means none is known and is not compared. With 1000 frames stated and
        // 900 handed out, the stream counts as cut short.
        cutShort = stated >= 0 && convertedFrames_ < stated;
    }
    if (cutShort) {
        Fail(ERR_DAMAGED);
    }
}

int64_t MP3Decoder::Read(uint8_t* destination, int64_t frames) {
    if (decoderActive_) {
        const int64_t got = decoder_->Read(destination, frames);
        NoteDamage();
        if (got == 0 && frames > 0) {
            CheckEnd();
        }
        return got;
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
        // A block of 4608 bytes holds 1152 frames: a request for 1000 takes 4000 bytes and leaves
        // 152 frames held.
        const int64_t take = std::min<int64_t>(frames - delivered, (heldEnd_ - heldStart_) / 4);
        std::memcpy(destination + delivered * 4, pcmBuffer.get() + heldStart_,
                    static_cast<size_t>(take) * 4);
        heldStart_ += static_cast<uint32_t>(take * 4);
        delivered += take;
    }
    convertedFrames_ += delivered;
    // A request for zero frames also delivers nothing but says nothing about the end.
    if (delivered == 0 && frames > 0) {
        CheckEnd();
    }
    return delivered;
}

int64_t MP3Decoder::TotalFrames() {
    // On the conversion route this may open the engine, but reads stay with the conversion stream.
    Mp3Engine* decoder = StreamDecoder();
    if (decoder == nullptr) {
        return -1;
    }
    ErrorCode error = ERR_SUCCESS;
    const int64_t total = decoder->TotalFrames(&error);
    if (total < 0) {
        Fail(error);
    }
    return total;
}

int MP3Decoder::SeekFrame(int64_t frame) {
    Mp3Engine* decoder = StreamDecoder();
    if (decoder == nullptr) {
        return lastError != AUDIODEC_OK ? lastError : Fail(ERR_UNDEFINED);
    }
    // The seek comes before the conversion is released, so a failed one leaves the conversion
    // stream and its position as they were.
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

// On the conversion route this counts frames handed out, so frames still held in the buffer are
// not included. A handle without a successful setup gives -1.
int64_t MP3Decoder::TellFrame() const {
    if (decoderActive_) {
        return decoder_->Tell();
    }
    return converting_ ? convertedFrames_ : -1;
}

int MP3Decoder::OutputRate() const {
    if (decoderActive_) {
        return decoder_->OutputRate();
    }
    // The rate fixed in ClassicOutputFormat, or 0 before a successful setup.
    return converting_ ? 44100 : 0;
}

int MP3Decoder::OutputChannels() const {
    if (decoderActive_) {
        return decoder_->OutputChannels();
    }
    return converting_ ? 2 : 0;
}
