/*
 * Decodes MP3 data with libmpg123 and returns the PCM split into runs, a new one at each change of
 * output format. Both decode methods take a configured handle from NewHandle, open their input on
 * it and let ReadRuns drain it. A handle that cannot be made or opened gives an empty list, as
 * does input in which no format is found.
 */
#include "support/Mp3Reference.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <memory>
#include <utility>

namespace audiodec::test {

namespace {

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

Handle NewHandle(bool keepChannels, bool asFloat) {
    int error = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &error));
    if (!handle) {
        ADD_FAILURE() << "mpg123_new failed: " << mpg123_plain_strerror(error);
        return handle;
    }
    // Forcing the endianness without MPG123_BIG_ENDIAN means little-endian on any host, so the PCM
    // bytes do not depend on the machine.
    long flags = MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_ENDIAN;
    flags |= keepChannels ? 0 : MPG123_FORCE_STEREO;
    mpg123_param(handle.get(), MPG123_FLAGS, flags, 0.0);
    mpg123_param(handle.get(), MPG123_RESYNC_LIMIT, -1, 0.0);
    // A new handle accepts many formats; clearing them and then allowing one encoding at every
    // rate leaves libmpg123 no other sample type to choose.
    mpg123_format_none(handle.get());
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        mpg123_format(handle.get(), rates[i],
                      keepChannels ? MPG123_MONO | MPG123_STEREO : MPG123_STEREO,
                      asFloat ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16);
    }
    return handle;
}

// Reads to the end, a new run at each change of format.
std::vector<Mp3Run> ReadRuns(mpg123_handle* handle) {
    std::vector<Mp3Run> runs;
    Mp3Run first;
    int encoding = 0;
    // Asking for the format parses up to the first frame and clears the pending format flag, so
    // the first read does not report MPG123_NEW_FORMAT and leave an empty run in front.
    if (mpg123_getformat(handle, &first.rate, &first.channels, &encoding) != MPG123_OK) {
        return runs;
    }
    runs.push_back(std::move(first));
    std::vector<uint8_t> chunk(16384);
    for (;;) {
        size_t done = 0;
        const int status = mpg123_read(handle, chunk.data(), chunk.size(), &done);
        // The bytes are kept before the status is looked at: they belong to the current run even
        // when the status ends it or the loop.
        runs.back().pcm.insert(runs.back().pcm.end(), chunk.begin(),
                               chunk.begin() + static_cast<std::ptrdiff_t>(done));
        if (status == MPG123_NEW_FORMAT) {
            Mp3Run next;
            mpg123_getformat(handle, &next.rate, &next.channels, &encoding);
            runs.push_back(std::move(next));
        } else if (status != MPG123_OK) {
            break;
        }
    }
    return runs;
}

}  // namespace

std::vector<Mp3Run> Mp3Reference::DecodeFile(const std::string& path) const {
    const Handle handle = NewHandle(keepChannels_, asFloat_);
    if (!handle || mpg123_open(handle.get(), path.c_str()) != MPG123_OK) {
        return {};
    }
    std::vector<Mp3Run> runs = ReadRuns(handle.get());
    mpg123_close(handle.get());
    return runs;
}

std::vector<Mp3Run> Mp3Reference::DecodeBytes(const std::vector<uint8_t>& file) const {
    const Handle handle = NewHandle(keepChannels_, asFloat_);
    if (!handle || mpg123_open_feed(handle.get()) != MPG123_OK) {
        return {};
    }
    mpg123_set_filesize(handle.get(), static_cast<off_t>(file.size()));
    mpg123_feed(handle.get(), file.data(), file.size());
    return ReadRuns(handle.get());
}

// The PCM is concatenated unconverted: a 44100 Hz run followed by a 48000 Hz one gives the bytes
// of both, labelled 48000.
Mp3Run Mp3Reference::Joined(const std::vector<Mp3Run>& runs) {
    Mp3Run all;
    for (const Mp3Run& run : runs) {
        all.pcm.insert(all.pcm.end(), run.pcm.begin(), run.pcm.end());
        all.rate = run.rate;
        all.channels = run.channels;
    }
    return all;
}

}  // namespace audiodec::test
