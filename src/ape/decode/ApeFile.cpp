/*
 * Opens an APE input by path or over a source, starts the frame decoder on it and reads blocks in
 * a chosen sample format. A caller opens an ApeFile first, has its io analysed into a CAPEInfo,
 * hands that to StartApeDecoder and then calls ReadApeBlocks. The raw stream and input pointers in
 * ApeFile refer to the source that its io owns, so they are good only as long as that io lives.
 */
#include "ape/decode/ApeFile.h"

#include <algorithm>
#include <string>

#include "ape/tag/FileTailEditor.h"
#include "ape/tag/TagFileSystem.h"
#include "engine/SampleFormatSink.h"
#include "io/CWinFileIO.h"

namespace audiodec {

namespace {

// A damaged frame's decoding may read on past the frame's end before its check fails: at most
// about 11 bytes per residual. A stream keeps that much (within sane bounds), so that the next
// frame is found again without seeking back in the input.
constexpr size_t kMaxStreamHistory = size_t{16} << 20;

// Stereo with 73728 blocks per frame gives 11 * 2 * 73728 = 1622016 bytes, plus 131072 of slack:
// 1753088, before the clamp to the default and the 16 MiB cap. The product is formed in 64 bits,
// so large header values do not overflow an int.
size_t HistoryFor(const APEStreamInfo& facts) {
    // In a file of one frame that frame is also the last, and its own length is what counts.
    const int64_t largestFrame =
        facts.frameCount > 1 ? facts.blocksPerFrame : facts.lastFrameBlocks;
    const int64_t overrun = 11 * int64_t{std::max(facts.channelCount, 1)} * largestFrame;
    return static_cast<size_t>(std::clamp<int64_t>(
        overrun + (int64_t{1} << 17), HistorySource::kDefaultHistory, kMaxStreamHistory));
}

}  // namespace

ApeFile OpenApeFile(const char* utf8Path, ErrorCode* failure) {
    *failure = ERR_SUCCESS;
    ApeFile file;
    RecoverInterruptedTagEdit(SystemTagFileSystem(), utf8Path);
    auto io = std::make_unique<CWinFileIO>();
    if (io->OpenUtf8(utf8Path) != 0) {
        *failure = io->OpenError();
        return file;
    }
    file.io = std::move(io);
    file.readTagNow = !CAPEInfo::ReadsTagLazily(utf8Path);
    return file;
}

ApeFile OpenApeFile(std::unique_ptr<ByteSource> source, ErrorCode* failure) {
    *failure = ERR_SUCCESS;
    if (!source) {
        *failure = ERR_OUT_OF_MEMORY;
        return {};
    }
    // The file is opened anew by its path and the source passed in is dropped on return; stream
    // and input stay null then.
    if (const std::string path = source->Path(); !path.empty() && source->Seekable()) {
        return OpenApeFile(path.c_str(), failure);
    }
    ApeFile file;
    if (!source->Seekable()) {
        auto* history = dynamic_cast<HistorySource*>(source.get());
        // A source that is already a history is used as it is, so its bytes are not buffered
        // twice.
        if (history == nullptr) {
            std::unique_ptr<HistorySource> wrapped = HistorySource::Over(std::move(source));
            history = wrapped.get();
            source = std::move(wrapped);
        }
        if (!source) {
            *failure = ERR_OUT_OF_MEMORY;
            return file;
        }
        file.stream = history;
    }
    // Taken before the move below, which leaves source null.
    file.input = source.get();
    file.io = std::make_unique<CWinFileIO>(std::move(source));
    return file;
}

std::unique_ptr<CAPEDecompress> StartApeDecoder(std::unique_ptr<CAPEInfo> info, int infoError,
                                                HistorySource* stream, SampleFormat format,
                                                CpuLevel level, ErrorCode* failure) {
    *failure = ERR_SUCCESS;
    // The info must exist even when its construction failed, since the cause is read from it.
    if (infoError != 0) {
        *failure = info->Cause() != ERR_SUCCESS ? info->Cause() : ERR_BAD_INPUT_FILE;
        return nullptr;
    }
    // This has to come before the info is moved into the decoder, and before any frame is read.
    if (stream != nullptr && !stream->KeepHistory(HistoryFor(info->Facts()))) {
        *failure = ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    int error = 0;
    // A negative start and finish select the whole file.
    auto decompress = std::make_unique<CAPEDecompress>(&error, std::move(info), -1, -1, level);
    if (error != 0) {
        const ErrorCode cause = decompress->Cause();
        *failure = cause != ERR_SUCCESS ? cause : ERR_UNSUPPORTED;
        return nullptr;
    }
    // The decoder's format is known only once it is built, so whether it can be written as the
    // wanted one is tested last.
    if (OutputBlockBytes(decompress->Format(), format) <= 0) {
        *failure = ERR_UNSUPPORTED;
        return nullptr;
    }
    return decompress;
}

int ReadApeBlocks(CAPEDecompress& decoder, void* destination, SampleFormat format, int64_t blocks,
                  int64_t* retrieved, CAPEDecompress::Schedule schedule) {
    SampleFormatSink sink(static_cast<uint8_t*>(destination), decoder.Format().bitsPerSample,
                          format);
    return decoder.Read(sink, blocks, retrieved, schedule);
}

}  // namespace audiodec
