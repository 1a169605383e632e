#include "mp3/RestartSource.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace audiodec {

namespace {

// The largest frame a header can describe (layer I at 448 kbit/s and 8 kHz is far below it).
constexpr size_t kLargestFrame = 4096;
// The highest bit rate index of every version and layer.
constexpr uint32_t kTopBitrate = 14;

constexpr int kLayer3Mpeg1Kbps[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                      112, 128, 160, 192, 224, 256, 320};
constexpr int kLayer3Mpeg2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr int kRates[3] = {44100, 48000, 32000};

// The fields of a layer III frame header that lay out its body.
struct Layer3Header {
    bool mpeg1 = false;
    bool crc = false;
    size_t sideInfo = 0;
    size_t size = 0;      // of the whole frame, 0 for free format
    size_t mainData = 0;  // where its main data starts, from the header's first byte
};

uint32_t BigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

// False for anything but a valid layer III header.
bool ParseLayer3(uint32_t header, Layer3Header* out) {
    const uint32_t version = (header >> 19) & 3;  // 0: 2.5, 2: 2, 3: 1
    const uint32_t layer = (header >> 17) & 3;    // 1: III
    const uint32_t bitrate = (header >> 12) & 15;
    const uint32_t rate = (header >> 10) & 3;
    if ((header >> 21) != 0x7FF || version == 1 || layer != 1 || bitrate == 15 || rate == 3) {
        return false;
    }
    out->mpeg1 = version == 3;
    out->crc = ((header >> 16) & 1) == 0;
    const bool mono = ((header >> 6) & 3) == 3;
    out->sideInfo = out->mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    out->mainData = 4 + (out->crc ? 2 : 0) + out->sideInfo;
    const int hz = kRates[rate] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int kbps = out->mpeg1 ? kLayer3Mpeg1Kbps[bitrate] : kLayer3Mpeg2Kbps[bitrate];
    const int perSecond = out->mpeg1 ? 144000 : 72000;
    out->size = bitrate == 0 ? 0 : static_cast<size_t>(perSecond * kbps / hz) + ((header >> 9) & 1);
    return true;
}

uint16_t Crc16(const uint8_t* bytes, size_t count, uint16_t crc) {
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
    }
    return crc;
}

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
    if (!ParseLayer3(header, &layout)) {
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
    const uint8_t* side = head + layout.mainData - layout.sideInfo;
    const size_t reach = layout.mpeg1 ? (size_t{side[0]} << 1) | (side[1] >> 7) : side[0];

    // The primer: the restart frame's header at the top bit rate (so that one frame holds any
    // reservoir), no padding, side information all zero (no main data of its own, nothing
    // borrowed), its unused bytes ending with the reservoir.
    const uint32_t primerHeader =
        (header & ~(uint32_t{15} << 12) & ~(uint32_t{1} << 9)) | (kTopBitrate << 12);
    Layer3Header primerLayout;
    ParseLayer3(primerHeader, &primerLayout);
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
    if (!ReadAt(offsets[0], head, 4) || !ParseLayer3(BigEndian32(head), &layout) ||
        !ReadAt(offsets[0], head, layout.mainData)) {
        return false;
    }
    const uint8_t* side = head + layout.mainData - layout.sideInfo;
    return side[0] == 0 && (!layout.mpeg1 || (side[1] >> 7) == 0);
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
        if (!ReadAt(offsets[j], head, 4) || !ParseLayer3(BigEndian32(head), &layout) ||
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
