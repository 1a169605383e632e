#include "api/OggStreamEnd.h"

#include <ogg/ogg.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace audiodec {

namespace {

// A page is at most 65307 bytes: a partial last page and the whole page before it fit here.
constexpr long kTailBytes = 2 * 65536 + 1024;

// Frees libogg's buffer whatever way the scan ends.
struct SyncState {
    SyncState() { ogg_sync_init(&state); }
    ~SyncState() { ogg_sync_clear(&state); }
    SyncState(const SyncState&) = delete;
    SyncState& operator=(const SyncState&) = delete;
    ogg_sync_state state{};
};

// The end of the bytes: whether the last whole page ends a stream, and what follows it.
bool TailEndsShort(const unsigned char* tail, long size) {
    SyncState sync;
    char* buffer = ogg_sync_buffer(&sync.state, size);
    if (buffer == nullptr) {
        return false;
    }
    std::memcpy(buffer, tail, static_cast<size_t>(size));
    ogg_sync_wrote(&sync.state, size);
    bool sawPage = false;
    bool lastEnds = false;
    long offset = 0;   // of the next byte libogg looks at
    long pageEnd = 0;  // just past the last whole page
    for (;;) {
        ogg_page page;
        const long step = ogg_sync_pageseek(&sync.state, &page);
        if (step == 0) {
            break;
        }
        if (step > 0) {
            sawPage = true;
            lastEnds = ogg_page_eos(&page) != 0;
            offset += step;
            pageEnd = offset;
        } else {
            offset -= step;
        }
    }
    if (!sawPage) {
        return false;  // no page to judge by within the last bytes
    }
    // Bytes after the last page that begin one are a page cut short; other bytes (a tag some
    // programs append) are no part of the stream.
    const bool cutPage = size - pageEnd >= 4 && std::memcmp(tail + pageEnd, "OggS", 4) == 0;
    return cutPage || !lastEnds;
}

}  // namespace

bool OggStreamEndsShort(OggVorbis_File* file) {
    const ov_callbacks& io = file->callbacks;
    void* source = file->datasource;
    if (io.seek_func == nullptr || io.tell_func == nullptr || io.read_func == nullptr) {
        return false;
    }
    const long kept = io.tell_func(source);
    if (kept < 0 || io.seek_func(source, 0, SEEK_END) != 0) {
        return false;
    }
    const long size = io.tell_func(source);
    const long start = size > kTailBytes ? size - kTailBytes : 0;
    std::vector<unsigned char> tail;
    bool read = size >= 0 && io.seek_func(source, start, SEEK_SET) == 0;
    if (read) {
        tail.resize(static_cast<size_t>(size - start));
        size_t got = 0;
        while (got < tail.size()) {
            const size_t step = io.read_func(tail.data() + got, 1, tail.size() - got, source);
            if (step == 0) {
                break;
            }
            got += step;
        }
        read = got == tail.size();
    }
    // libvorbisfile finds its stream where it left it.
    io.seek_func(source, kept, SEEK_SET);
    return read && TailEndsShort(tail.data(), static_cast<long>(tail.size()));
}

}  // namespace audiodec
