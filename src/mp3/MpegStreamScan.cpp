#include "mp3/MpegStreamScan.h"

#include <mpg123.h>
#include <sys/types.h>

#include <new>

namespace audiodec {

ErrorCode ScanMpegStream(mpg123_handle* scanner, MpegStreamScan* scan) {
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
    for (;;) {
        const int status = mpg123_framebyframe_next(scanner);
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT) {
            break;
        }
        scan->joined =
            scan->joined || status == MPG123_NEW_FORMAT || mpg123_spf(scanner) != firstSamples;
    }
    mpg123_getstate(scanner, MPG123_FRANKENSTEIN, &stitched, nullptr);
    scan->joined = scan->joined || stitched != 0;
    const off_t length = mpg123_length(scanner);
    // libmpg123's own view of whether streams were joined.
    if (mpg123_scan(scanner) != MPG123_OK) {
        return ERR_READ_FAILED;
    }
    mpg123_getstate(scanner, MPG123_FRANKENSTEIN, &stitched, nullptr);
    scan->joined = scan->joined || stitched != 0;
    scan->nativeFrames = !scan->joined && length >= 0 ? int64_t{length} : -1;
    return ERR_SUCCESS;
}

void IndexMpegFrames(mpg123_handle* walker, MpegStreamScan* scan) {
    scan->frameOffsets.clear();
    for (;;) {
        const int status = mpg123_framebyframe_next(walker);
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT) {
            return;
        }
        try {
            scan->frameOffsets.push_back(int64_t{mpg123_framepos(walker)});
        } catch (const std::bad_alloc&) {
            scan->frameOffsets = {};  // seeks then decode from the start
            return;
        }
    }
}

}  // namespace audiodec
