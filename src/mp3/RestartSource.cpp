#include "mp3/RestartSource.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "mp3/Layer3Header.h"

namespace audiodec {

namespace {

// The largest frame a header can describe (layer I at 448 kbit/s and 8 kHz is far below it).
constexpr size_t kLargestFrame = 4096;
// The highest bit rate index of every version and layer.
constexpr uint32_t kTopBitrate = 14;

}  // namespace

bool RestartSource::ReadAt(int64_t offset, uint8_t* out, size_t bytes) {
    return stream_->Seek(offset, 0) == offset &&
           stream_->Read(out, static_cast<int64_t>(bytes)) == static_cast<int64_t>(bytes);
}

bool RestartSource::Prepare(const std::vector<int64_t>& offsets, size_t frame) {
    primer_.clear();
    position_ = 0;
    if (frame >= offsets.size()) {
        return false;
    }
    base_ = offsets[frame];
    uint8_t head[6 + 32] = {};
    if (!ReadAt(base_, head, 4)) {
        return false;
    }
    const uint32_t header = BigEndian32(head);
    Layer3Header layout;
    if (!Layer3Header::Parse(header, &layout)) {
        // Layers I and II keep no reservoir: their frames decode from their own bytes.
        const uint32_t layer = (header >> 17) & 3;
        return (header >> 21) == 0x7FF && (layer == 2 || layer == 3);
    }
    if (!FirstFrameIsWhole(offsets)) {
        return false;
    }
    if (layout.size == 0 || !ReadAt(base_, head, layout.mainData)) {
        return false;  // a free-format primer would have to match the stream's own frame size
    }
    const size_t reach = layout.Reach(head);

    // The primer: the restart frame's header at the top bit rate (so that one frame holds any
    // reservoir), no padding, side information all zero (no main data of its own, nothing
    // borrowed), its unused bytes ending with the reservoir.
    const uint32_t primerHeader =
        (header & ~(uint32_t{15} << 12) & ~(uint32_t{1} << 9)) | (kTopBitrate << 12);
    Layer3Header primerLayout;
    Layer3Header::Parse(primerHeader, &primerLayout);
    if (primerLayout.size > kLargestFrame || primerLayout.size < primerLayout.mainData + reach) {
        return false;
    }
    primer_.assign(primerLayout.size, 0);
    for (int i = 0; i < 4; ++i) {
        primer_[static_cast<size_t>(i)] = static_cast<uint8_t>(primerHeader >> (24 - 8 * i));
    }
    if (primerLayout.crc) {
        const uint16_t crc =
            Crc16(primer_.data() + 6, primerLayout.sideInfo, Crc16(primer_.data() + 2, 2, 0xFFFF));
        primer_[4] = static_cast<uint8_t>(crc >> 8);
        primer_[5] = static_cast<uint8_t>(crc);
    }
    if (!GatherReservoir(offsets, frame, reach)) {
        primer_.clear();
        return false;
    }
    return true;
}

// A decode from the start synthesises every frame only when the first one borrows nothing: one
// that reaches before the stream (a stream cut out of another) is dropped or decoded by its bits.
bool RestartSource::FirstFrameIsWhole(const std::vector<int64_t>& offsets) {
    uint8_t head[6 + 32] = {};
    Layer3Header layout;
    if (!ReadAt(offsets[0], head, 4) || !Layer3Header::Parse(BigEndian32(head), &layout) ||
        !ReadAt(offsets[0], head, layout.mainData)) {
        return false;
    }
    return layout.Reach(head) == 0;
}

// Main data runs on across frames, skipping their headers and side information: the reservoir is
// the last bytes of the frames before, newest last.
bool RestartSource::GatherReservoir(const std::vector<int64_t>& offsets, size_t frame,
                                    size_t bytes) {
    size_t need = bytes;
    uint8_t* tail = primer_.data() + primer_.size();
    for (size_t j = frame; need > 0 && j-- > 0;) {
        uint8_t head[4];
        Layer3Header layout;
        if (!ReadAt(offsets[j], head, 4) || !Layer3Header::Parse(BigEndian32(head), &layout) ||
            layout.size == 0 || offsets[j] + static_cast<int64_t>(layout.size) > offsets[j + 1]) {
            return false;
        }
        const size_t own = layout.size - layout.mainData;
        const size_t take = std::min(need, own);
        tail -= take;
        if (!ReadAt(offsets[j] + static_cast<int64_t>(layout.size - take), tail, take)) {
            return false;
        }
        need -= take;
    }
    return need == 0;
}

int64_t RestartSource::Read(void* buffer, int64_t bytes) {
    if (bytes < 0) {
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    const auto primerBytes = static_cast<int64_t>(primer_.size());
    int64_t done = 0;
    if (position_ < primerBytes) {
        done = std::min(bytes, primerBytes - position_);
        std::memcpy(out, primer_.data() + position_, static_cast<size_t>(done));
        position_ += done;
    }
    if (done == bytes) {
        return done;
    }
    const int64_t at = base_ + position_ - primerBytes;
    const int64_t got =
        stream_->Seek(at, 0) == at ? stream_->Read(out + done, bytes - done) : int64_t{-1};
    if (got < 0) {
        NoteFailure(stream_->Failed() ? stream_->ReadError() : ERR_READ_FAILED);
        return -1;
    }
    position_ += got;
    return done + got;
}

int64_t RestartSource::Seek(int64_t offset, int origin) {
    const auto primerBytes = static_cast<int64_t>(primer_.size());
    int64_t base = -1;
    if (origin == 0) {
        base = 0;
    } else if (origin == 1) {
        base = position_;
    } else if (origin == 2) {
        const int64_t end = stream_->Seek(0, 2);
        base = end < base_ ? -1 : primerBytes + end - base_;
    }
    if (base < 0 || (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) ||
        base + offset < 0) {
        return -1;
    }
    position_ = base + offset;
    return position_;
}

}  // namespace audiodec
