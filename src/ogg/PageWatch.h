#pragma once

#include <ogg/ogg.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "io/ByteSource.h"

namespace audiodec {

// The pages of an Ogg stream as they pass by: it is shown the bytes libvorbisfile reads, at the
// offsets it reads them, and keeps what libvorbisfile steps over with no more than an OV_HOLE:
// bytes that are no valid page (a page whose checksum fails, stray bytes), page numbers of a
// logical stream that jump (pages lost whole), and where a new logical stream begins (which
// libvorbisfile also reports as a hole on input that cannot seek). It also knows how the bytes
// seen last end, to judge a stream cut short.
class PageWatch {
  public:
    enum class Mark { Skipped, PagesMissing, NewStream };
    struct Event {
        Mark mark = Mark::Skipped;
        // Of the skipped bytes; of the page after the missing ones; of the new stream's page.
        int64_t offset = 0;
        int64_t count = 0;  // bytes skipped, or pages missing
        // The skipped bytes begin with a page's capture pattern: a page whose checksum fails.
        bool pageHeader = false;
    };

    // How the bytes seen end.
    struct Ending {
        bool sawPage = false;
        // The last whole page: whether it ends its logical stream, its granule position and
        // serial number, and the offset just past it.
        bool lastEndsStream = false;
        int64_t lastGranule = -1;
        uint32_t lastSerial = 0;
        int64_t lastPageEnd = 0;
        // Bytes after it that begin a page: the stream ends inside that page, at cutOffset.
        bool cutPage = false;
        int64_t cutOffset = 0;
        // From the cut page's header when that much of it is there (-1, 0 otherwise).
        int64_t cutGranule = -1;
        uint32_t cutSerial = 0;
        int cutSegments = 0;

        // The stream was cut short: it ends inside a page, or its last page ends no stream.
        bool CutShort() const { return sawPage && (cutPage || !lastEndsStream); }
        // Frames the cut page would have completed, by its granule position; 0 when unknown.
        int64_t MissingFrames() const;
        // What the cut is, and where, as a sentence.
        std::string Describe() const;
    };

    PageWatch();
    ~PageWatch();
    PageWatch(const PageWatch&) = delete;
    PageWatch& operator=(const PageWatch&) = delete;

    // Bytes read at the current offset, which they advance.
    void Feed(const void* bytes, size_t count);
    // The reader moved to `offset`, maybe into the middle of a page: the bytes up to the next
    // page are no damage.
    void Restart(int64_t offset);

    // What was seen before `offset`: the first damage there (a Skipped or PagesMissing event,
    // into *damage) and whether a new stream began there. Everything before `offset` is
    // forgotten.
    struct Claim {
        bool damaged = false;
        bool newStream = false;
        Event damage;
        // The damage and where it is, as a sentence; without one, data lost before `before`.
        std::string Describe(int64_t before) const;
    };
    Claim Take(int64_t offset);

    Ending End() const;

  private:
    void Note(const Event& event);
    void OnPage(ogg_page& page, int64_t offset);
    void CloseSkip();

    ogg_sync_state sync_{};
    int64_t offset_ = 0;   // of the next byte libogg looks at
    bool synced_ = false;  // a page was seen since the last restart
    // The stretch of bytes being skipped, not closed yet.
    int64_t skipStart_ = -1;
    int64_t skipBytes_ = 0;
    bool skipHeader_ = false;
    // The last few events, oldest first.
    static constexpr size_t kEvents = 16;
    std::array<Event, kEvents> events_{};
    size_t firstEvent_ = 0;
    size_t eventCount_ = 0;
    // The page numbers of the logical streams seen lately.
    struct Sequence {
        uint32_t serial = 0;
        int64_t page = -1;
    };
    std::array<Sequence, 4> sequences_{};
    size_t nextSequence_ = 0;
    Ending ending_;
};

// How the input ends, read from its last pages through an independent position (a Clone) so
// that the decoding goes on undisturbed. False when the end cannot be read.
bool ReadEnding(ByteSource& source, PageWatch::Ending* ending);

}  // namespace audiodec
