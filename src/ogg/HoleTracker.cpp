#include "ogg/HoleTracker.h"

namespace audiodec {

namespace {

// By the time libvorbisfile takes in the second page after the hole, the page that carries the
// correcting granule position has been decoded: a jump that did not come by then never will.
constexpr int kPagesToWait = 2;

}  // namespace

void HoleTracker::Watch(int64_t tell, int64_t raw) {
    watching_ = true;
    tell_ = tell;
    raw_ = raw;
    pagesRead_ = 0;
}

void HoleTracker::AfterHole(int64_t tell, int64_t raw) {
    Watch(tell, raw);
    holding_ = true;
    begin_ = 0;
}

void HoleTracker::AfterSeek(int64_t tell, int64_t raw, int64_t begin) {
    Watch(tell, raw);
    holding_ = false;
    begin_ = begin;
}

int64_t HoleTracker::OnPiece(int64_t frames, int64_t tell, int64_t raw) {
    const int64_t jump = tell - frames - tell_;
    tell_ = tell;
    if (!watching_) {
        return 0;
    }
    if (jump != 0) {
        watching_ = false;
        // Backwards: a new logical stream counts from its own start (input that cannot seek).
        return jump > 0 && jump != begin_ ? jump : 0;
    }
    if (raw != raw_) {
        raw_ = raw;
        watching_ = ++pagesRead_ < kPagesToWait;
    }
    return 0;
}

void HoleTracker::Reset() {
    watching_ = false;
    holding_ = false;
}

}  // namespace audiodec
