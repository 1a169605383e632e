#include "mp3/MpegStreamScan.h"

#include <mpg123.h>
#include <sys/types.h>

#include <new>

#include "mp3/BoundedSource.h"

namespace audiodec {

namespace {

// A frame's header: where the input must end after a cut frame's start for libmpg123 to see the
// end inside that frame (a free-format frame tells its size only by the header after it).
constexpr int64_t kHeaderBytes = 4;

// Where the frame the handle stands on ends, or -1.
int64_t FrameEnd(mpg123_handle* handle) {
    mpg123_frameinfo2 info{};
    const off_t at = mpg123_framepos(handle);
    return at >= 0 && mpg123_info2(handle, &info) == MPG123_OK ? int64_t{at} + info.framesize : -1;
}

// Walks the headers of a handle opened at the stream's start (its first frame parsed, nothing
// decoded) over `input`. 0, or an ErrorCode.
ErrorCode WalkMpegStream(mpg123_handle* scanner, const ByteSource& input, MpegStreamScan* scan) {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(scanner, &rate, &channels, &encoding) != MPG123_OK) {
        return ERR_BAD_INPUT_FILE;
    }
    scan->firstRate = rate;
    // The headers alone, walked to the end as the decoding walks them: there libmpg123 settles
    // the gapless trim as the decoding does (for a stream cut short of the length its Info tag
    // announces too, which its own scan leaves untrimmed). Streams joined together (frames that
    // change their kind, or that follow the end an Info tag announces) it trims and counts by
    // rules of its own, which only decoding shows.
    long stitched = 0;
    mpg123_getstate(scanner, MPG123_FRANKENSTEIN, &stitched, nullptr);
    scan->joined = stitched != 0;
    const int firstSamples = mpg123_spf(scanner);
    scan->samplesPerFrame = firstSamples;
    mpg123_frameinfo2 info{};
    scan->layer = mpg123_info2(scanner, &info) == MPG123_OK ? info.layer : 0;
    scan->walkedFrames = 1;
    int64_t wholeUntil = FrameEnd(scanner);
    int status = MPG123_OK;
    while ((status = mpg123_framebyframe_next(scanner)) == MPG123_OK ||
           status == MPG123_NEW_FORMAT) {
        ++scan->walkedFrames;
        wholeUntil = FrameEnd(scanner);
        scan->joined =
            scan->joined || status == MPG123_NEW_FORMAT || mpg123_spf(scanner) != firstSamples;
    }
    if (status != MPG123_DONE) {
        if (!EndedInsideFrame(scanner, status, input) || wholeUntil < 0) {
            // Where the decoding fails too: on the input's failure, or on a damaged stream.
            return input.Failed() ? input.ReadError() : FromMpg123(scanner, ERR_BAD_CHECKSUM);
        }
        scan->cutFrameAt = wholeUntil;
    }
    mpg123_getstate(scanner, MPG123_FRANKENSTEIN, &stitched, nullptr);
    scan->joined = scan->joined || stitched != 0;
    const off_t length = mpg123_length(scanner);
    // libmpg123's own view of whether streams were joined.
    if (mpg123_scan(scanner) != MPG123_OK) {
        return FromMpg123(scanner, ERR_READ_FAILED);
    }
    mpg123_getstate(scanner, MPG123_FRANKENSTEIN, &stitched, nullptr);
    scan->joined = scan->joined || stitched != 0;
    scan->nativeFrames = !scan->joined && length >= 0 ? int64_t{length} : -1;
    return ERR_SUCCESS;
}

// A handle over `input` from its start, its first frame parsed; null with *error set.
Mpg123Handle OpenScanner(ByteSource* input, const Mp3Output& output, ErrorCode* error) {
    Mpg123Handle scanner = NewMpg123Handle(output, error);
    if (scanner && (*error = OpenMpg123Source(scanner.get(), input)) != ERR_SUCCESS) {
        return nullptr;
    }
    return scanner;
}

// Where a frame runs into the ID3v1 tag after a stream cut short, libmpg123 stops on a reader
// error that the decoding takes for the end, but it settles no length there: it gives the Info
// tag's claim or a guess from the input's size. Walked again over an input that ends inside
// that frame, the same frames end where libmpg123 counts them as the decoding delivers them.
ErrorCode CountBeforeCut(ByteSource* view, const Mp3Output& output, MpegStreamScan* scan) {
    const int64_t walked = scan->walkedFrames;
    scan->nativeFrames = -1;
    if (scan->joined || view->Seek(0, 0) != 0) {
        return view->Failed() ? view->ReadError() : ERR_SUCCESS;
    }
    BoundedSource bounded(view, scan->cutFrameAt + kHeaderBytes);
    ErrorCode error = ERR_SUCCESS;
    Mpg123Handle scanner = OpenScanner(&bounded, output, &error);
    MpegStreamScan again;
    if (scanner) {
        error = WalkMpegStream(scanner.get(), bounded, &again);
    }
    if (view->Failed() || error == ERR_OUT_OF_MEMORY) {
        return view->Failed() ? view->ReadError() : error;
    }
    // Anything but the same frames ending at the input's end leaves the length to decoding.
    if (error == ERR_SUCCESS && again.walkedFrames == walked && again.cutFrameAt < 0 &&
        !again.joined) {
        scan->nativeFrames = again.nativeFrames;
    }
    return ERR_SUCCESS;
}

// Fills frameOffsets from a walk without gapless decoding (which would pass over the frames
// inside the encoder's delay); without them a seek decodes from the start.
void IndexMpegFrames(ByteSource* view, const Mp3Output& output, MpegStreamScan* scan) {
    scan->frameOffsets.clear();
    ErrorCode made = ERR_SUCCESS;
    Mpg123Handle walker = NewMpg123Handle(output, &made);
    if (!walker || SetMpg123Flags(walker.get(), output, true) != ERR_SUCCESS ||
        view->Seek(0, 0) != 0 ||
        mpg123_param(walker.get(), MPG123_REMOVE_FLAGS, MPG123_IGNORE_INFOFRAME, 0.0) !=
            MPG123_OK ||
        OpenMpg123Source(walker.get(), view) != ERR_SUCCESS) {
        return;
    }
    for (;;) {
        const int status = mpg123_framebyframe_next(walker.get());
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT) {
            return;
        }
        try {
            scan->frameOffsets.push_back(int64_t{mpg123_framepos(walker.get())});
        } catch (const std::bad_alloc&) {
            scan->frameOffsets = {};
            return;
        }
    }
}

}  // namespace

ErrorCode ScanMpegSource(ByteSource* view, const Mp3Output& output, MpegStreamScan* scan) {
    ErrorCode error = ERR_SUCCESS;
    Mpg123Handle scanner = OpenScanner(view, output, &error);
    if (!scanner) {
        return error;
    }
    if ((error = WalkMpegStream(scanner.get(), *view, scan)) != ERR_SUCCESS) {
        return error;
    }
    scanner.reset();
    if (scan->cutFrameAt >= 0 && (error = CountBeforeCut(view, output, scan)) != ERR_SUCCESS) {
        return error;
    }
    if (scan->nativeFrames >= 0) {
        IndexMpegFrames(view, output, scan);
    }
    return ERR_SUCCESS;
}

}  // namespace audiodec
