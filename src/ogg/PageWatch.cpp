#include "ogg/PageWatch.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace audiodec {

namespace {

// libogg is handed at most this much at a time, so that its buffer stays small.
constexpr size_t kFeedStep = size_t{1} << 16;
// A page is at most 65307 bytes: a partial last page and the whole page before it fit here.
constexpr int64_t kTailBytes = 2 * 65536 + 1024;
// A Vorbis packet completes at most half its largest block (8192) of new frames.
constexpr int64_t kMostFramesPerPacket = 4096;

uint32_t Le32(const unsigned char* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

int64_t Le64(const unsigned char* bytes) {
    const uint64_t value = uint64_t{Le32(bytes)} | uint64_t{Le32(bytes + 4)} << 32;
    return static_cast<int64_t>(value);
}

}  // namespace

int64_t PageWatch::Ending::MissingFrames() const {
    if (!cutPage || cutGranule < 0 || lastGranule < 0 || cutSerial != lastSerial) {
        return 0;
    }
    // Each segment of the page ends at most one packet: a granule position beyond what its
    // segments can complete is no count to believe.
    const int64_t missing = cutGranule - lastGranule;
    return missing > 0 && missing <= cutSegments * kMostFramesPerPacket ? missing : 0;
}

std::string PageWatch::Ending::Describe() const {
    if (!cutPage) {
        return "the Ogg stream is cut short: its last page, ending at byte " +
               std::to_string(lastPageEnd) + ", ends no stream";
    }
    const int64_t missing = MissingFrames();
    return "the Ogg stream is cut short: the file ends inside the page at byte " +
           std::to_string(cutOffset) +
           (missing > 0 ? " (" + std::to_string(missing) + " frames missing)"
                        : " (the frames missing are not known)");
}

std::string PageWatch::Claim::Describe(int64_t before) const {
    if (!damaged) {
        return "Ogg data lost before byte " + std::to_string(before);
    }
    if (damage.mark == Mark::PagesMissing) {
        return std::to_string(damage.count) + " Ogg pages missing before byte " +
               std::to_string(damage.offset);
    }
    if (damage.pageHeader) {
        return "Ogg page checksum mismatch at byte " + std::to_string(damage.offset);
    }
    return std::to_string(damage.count) + " bytes that are no Ogg page at byte " +
           std::to_string(damage.offset);
}

PageWatch::PageWatch() {
    ogg_sync_init(&sync_);
}

PageWatch::~PageWatch() {
    ogg_sync_clear(&sync_);
}

void PageWatch::Feed(const void* bytes, size_t count) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const size_t step = std::min(count, kFeedStep);
        char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(step));
        if (buffer == nullptr) {
            return;  // libogg is out of memory: what follows goes unwatched
        }
        std::memcpy(buffer, in, step);
        ogg_sync_wrote(&sync_, static_cast<long>(step));
        in += step;
        count -= step;
        for (;;) {
            // What libogg looks at next, before it decides on it.
            const unsigned char* at = sync_.data + sync_.returned;
            const long have = sync_.fill - sync_.returned;
            ogg_page page;
            const long decided = ogg_sync_pageseek(&sync_, &page);
            if (decided == 0) {
                break;
            }
            if (decided > 0) {
                CloseSkip();
                OnPage(page, offset_);
                offset_ += decided;
                synced_ = true;
                continue;
            }
            // Bytes before the first page after a restart are where the reader landed.
            if (synced_) {
                if (skipStart_ < 0) {
                    skipStart_ = offset_;
                    skipBytes_ = 0;
                    skipHeader_ = have >= 4 && std::memcmp(at, "OggS", 4) == 0;
                }
                skipBytes_ -= decided;
            }
            offset_ -= decided;
        }
    }
}

void PageWatch::Restart(int64_t offset) {
    // A seek to where the bytes seen end moves nothing.
    if (offset == offset_ + (sync_.fill - sync_.returned)) {
        return;
    }
    ogg_sync_reset(&sync_);
    offset_ = offset;
    synced_ = false;
    skipStart_ = -1;
    eventCount_ = 0;
    sequences_ = {};
    ending_ = Ending{};
}

PageWatch::Claim PageWatch::Take(int64_t offset) {
    Claim claim;
    while (eventCount_ > 0 && events_[firstEvent_].offset < offset) {
        const Event& event = events_[firstEvent_];
        if (event.mark == Mark::NewStream) {
            claim.newStream = true;
        } else if (!claim.damaged) {
            claim.damaged = true;
            claim.damage = event;
        }
        firstEvent_ = (firstEvent_ + 1) % kEvents;
        --eventCount_;
    }
    return claim;
}

PageWatch::Ending PageWatch::End() const {
    Ending ending = ending_;
    const long left = sync_.fill - sync_.returned;
    const unsigned char* at = sync_.data + sync_.returned;
    if (left < 4 || std::memcmp(at, "OggS", 4) != 0) {
        return ending;
    }
    ending.cutPage = true;
    ending.cutOffset = offset_;
    // The header's granule position and serial number, and its segment count (each segment
    // completes at most one packet; all 255 when the count is cut off too).
    if (left >= 18) {
        ending.cutGranule = Le64(at + 6);
        ending.cutSerial = Le32(at + 14);
        ending.cutSegments = left >= 27 ? at[26] : 255;
    }
    return ending;
}

void PageWatch::Note(const Event& event) {
    if (eventCount_ == kEvents) {
        firstEvent_ = (firstEvent_ + 1) % kEvents;  // the oldest goes
        --eventCount_;
    }
    events_[(firstEvent_ + eventCount_) % kEvents] = event;
    ++eventCount_;
}

void PageWatch::OnPage(ogg_page& page, int64_t offset) {
    const auto serial = static_cast<uint32_t>(ogg_page_serialno(&page));
    const auto number = static_cast<int64_t>(static_cast<uint32_t>(ogg_page_pageno(&page)));
    auto known = std::find_if(sequences_.begin(), sequences_.end(),
                              [&](const Sequence& s) { return s.page >= 0 && s.serial == serial; });
    if (ogg_page_bos(&page) != 0) {
        Note({Mark::NewStream, offset, 0, false});
    } else if (known != sequences_.end() && number != ((known->page + 1) & 0xFFFFFFFF)) {
        const int64_t lost = (number - known->page - 1) & 0xFFFFFFFF;
        Note({Mark::PagesMissing, offset, lost, false});
    }
    if (known == sequences_.end()) {
        known = sequences_.begin() + static_cast<long>(nextSequence_);
        nextSequence_ = (nextSequence_ + 1) % sequences_.size();
    }
    *known = Sequence{serial, number};
    ending_.sawPage = true;
    ending_.lastEndsStream = ogg_page_eos(&page) != 0;
    ending_.lastGranule = ogg_page_granulepos(&page);
    ending_.lastSerial = serial;
    ending_.lastPageEnd = offset + page.header_len + page.body_len;
}

void PageWatch::CloseSkip() {
    if (skipStart_ >= 0) {
        Note({Mark::Skipped, skipStart_, skipBytes_, skipHeader_});
        skipStart_ = -1;
    }
}

bool ReadEnding(ByteSource& source, PageWatch::Ending* ending) {
    const std::unique_ptr<ByteSource> tail = source.Clone();
    if (!tail) {
        return false;
    }
    const int64_t size = tail->Seek(0, 2);
    const int64_t start = std::max<int64_t>(0, size - kTailBytes);
    if (size < 0 || tail->Seek(start, 0) != start) {
        return false;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(size - start));
    size_t got = 0;
    while (got < bytes.size()) {
        const int64_t step =
            tail->Read(bytes.data() + got, static_cast<int64_t>(bytes.size() - got));
        if (step <= 0) {
            return false;
        }
        got += static_cast<size_t>(step);
    }
    PageWatch watch;
    watch.Restart(start);
    watch.Feed(bytes.data(), bytes.size());
    *ending = watch.End();
    return true;
}

}  // namespace audiodec
