#pragma once

#include <cstdint>

namespace audiodec {

// The gap a hole leaves on the timeline, as libvorbisfile's own position shows it. After a hole,
// libvorbisfile counts the frames it decodes on from where it was, as though nothing were
// missing, until a packet that carries a granule position (the last one completed on a page)
// puts its position right: the jump is the frames lost. The frames decoded before the jump
// belong after the gap, so they are held until it is known. A seek into lost pages ends the same
// way, except that libvorbisfile, right after a seek, also jumps once by the granule position
// its logical stream begins at; that jump is no loss.
class HoleTracker {
  public:
    // A hole was met; libvorbisfile's position is `tell`, its byte offset `raw`.
    void AfterHole(int64_t tell, int64_t raw);
    // A seek landed at `tell`; the stream's first granule position is `begin`.
    void AfterSeek(int64_t tell, int64_t raw, int64_t begin);
    // A piece of `frames` frames was decoded, leaving libvorbisfile at `tell` and `raw`: the
    // frames lost just before it (0: none found).
    int64_t OnPiece(int64_t frames, int64_t tell, int64_t raw);
    // Pieces are held from a hole until its gap is known or the wait is given up.
    bool Holding() const { return watching_ && holding_; }
    void StopHolding() { holding_ = false; }
    void Reset();

  private:
    void Watch(int64_t tell, int64_t raw);

    bool watching_ = false;
    bool holding_ = false;
    int64_t tell_ = 0;  // libvorbisfile's position after the last piece
    int64_t raw_ = 0;
    int pagesRead_ = 0;  // pages libvorbisfile took in since watching began
    int64_t begin_ = 0;
};

}  // namespace audiodec
