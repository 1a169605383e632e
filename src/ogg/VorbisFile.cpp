#include "ogg/VorbisFile.h"

#include <algorithm>
#include <cstring>

#include "ogg/ChannelOrder.h"

namespace audiodec {

namespace {

// A 16-bit piece asks for this much; libvorbisfile hands out at most one packet's frames.
constexpr size_t kPieceBytes = 65536;
// Frames asked of ov_read_float at a time.
constexpr int kFloatFrames = 4096;
// How far before a frame an exact seek starts decoding, at most.
constexpr int64_t kFarthestBack = int64_t{1} << 20;

PcmQueue::Format FormatOf(const vorbis_info* info) {
    return info != nullptr ? PcmQueue::Format{static_cast<int>(info->rate), info->channels}
                           : PcmQueue::Format{0, 1};
}

}  // namespace

ErrorCode FromVorbisfile(long code) {
    switch (code) {
        case OV_EREAD:
            return ERR_READ_FAILED;
        case OV_ENOTVORBIS:
        case OV_EBADHEADER:
            return ERR_BAD_INPUT_FILE;
        case OV_EVERSION:
            return ERR_UNSUPPORTED;
        case OV_ENOSEEK:
            return ERR_UNSEEKABLE;
        case OV_EINVAL:
            return ERR_BAD_ARGUMENT;
        case OV_HOLE:
        case OV_EBADLINK:
        case OV_EBADPACKET:
        case OV_ENOTAUDIO:
            return ERR_BAD_CHECKSUM;
        default:
            return ERR_UNDEFINED;
    }
}

PcmSample LayoutOf(SampleFormat format) {
    switch (format) {
        case SampleFormat::Float32:
            return PcmSample::F32;
        case SampleFormat::Int32:
            return PcmSample::S32;
        case SampleFormat::Default:
            break;
    }
    return PcmSample::S16;
}

VorbisFile::~VorbisFile() {
    if (open_) {
        ov_clear(&file_);
    }
}

int64_t VorbisFile::LinkBegin() const {
    if (file_.pcmlengths == nullptr || file_.current_link < 0 ||
        file_.current_link >= file_.links) {
        return 0;
    }
    return file_.pcmlengths[2 * file_.current_link];
}

int VorbisFile::AudioBitrate(const PageWatch::Ending* ending) const {
    const double seconds = ov_time_total(get(), -1);
    if (ending == nullptr || !ending->sawPage || file_.links < 1 || !(seconds > 0)) {
        const long bitrate = ov_bitrate(get(), -1);
        return bitrate > 0 ? static_cast<int>((bitrate + 500) / 1000) : 0;
    }
    int64_t bytes = ending->lastPageEnd - file_.dataoffsets[file_.links - 1];
    for (int link = 0; link + 1 < file_.links; ++link) {
        bytes += file_.offsets[link + 1] - file_.dataoffsets[link];
    }
    return static_cast<int>(static_cast<double>(bytes) * 8 / seconds / 1000 + 0.5);
}

int VorbisFile::Open(OggInput& input, bool seekable) {
    const int result = ov_open_callbacks(&input, &file_, nullptr, 0, input.Callbacks(seekable));
    open_ = result == 0;
    return result;
}

VorbisFile::Piece VorbisFile::Decode(PcmSample sample, PcmQueue& queue) {
    Piece piece = sample == PcmSample::F32 ? DecodeFloat(queue) : DecodeNarrow(sample, queue);
    if (piece.result > 0 && wavOrder_) {
        VorbisToWavOrder(piece.data, static_cast<size_t>(piece.result), piece.format.channels,
                         PcmSampleBytes(sample));
    }
    return piece;
}

VorbisFile::Piece VorbisFile::DecodeNarrow(PcmSample sample, PcmQueue& queue) {
    // 16-bit, for S32 into the back half of the room and widened to the top of 32 bits in place.
    const bool wide = sample == PcmSample::S32;
    uint8_t* room = queue.Reserve(wide ? 2 * kPieceBytes : kPieceBytes);
    int section = 0;
    Piece piece;
    piece.result = ov_read(&file_, reinterpret_cast<char*>(room + (wide ? kPieceBytes : 0)),
                           static_cast<int>(kPieceBytes), 0, 2, 1, &section);
    if (piece.result <= 0) {
        return piece;
    }
    piece.format = FormatOf(ov_info(&file_, section));
    const auto narrow = static_cast<size_t>(piece.result);
    if (wide) {
        WidenPcm16(room + kPieceBytes, narrow / 2, room);
    }
    piece.data = room;
    piece.bytes = wide ? 2 * narrow : narrow;
    piece.result = static_cast<long>(narrow / (2 * static_cast<size_t>(piece.format.channels)));
    return piece;
}

VorbisFile::Piece VorbisFile::DecodeFloat(PcmQueue& queue) {
    float** channels = nullptr;
    int section = 0;
    Piece piece;
    piece.result = ov_read_float(&file_, &channels, kFloatFrames, &section);
    if (piece.result <= 0) {
        return piece;
    }
    piece.format = FormatOf(ov_info(&file_, section));
    const auto frames = static_cast<size_t>(piece.result);
    const auto count = static_cast<size_t>(piece.format.channels);
    piece.bytes = frames * count * sizeof(float);
    // Grows only for a link with more channels than any before it.
    uint8_t* out = queue.Reserve(piece.bytes);
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < count; ++c) {
            std::memcpy(out + (f * count + c) * sizeof(float), &channels[c][f], sizeof(float));
        }
    }
    piece.data = out;
    return piece;
}

}  // namespace audiodec

namespace audiodec {

VorbisFile::Landing VorbisFile::SeekExactly(int64_t frame, PcmSample sample, PcmQueue& queue) {
    int result = ov_pcm_seek(&file_, frame);
    if (result != 0 || ov_pcm_tell(&file_) == frame) {
        return Landing{result, frame};
    }
    for (int64_t back = 4096; back <= kFarthestBack; back *= 16) {
        const int64_t start = std::max<int64_t>(0, frame - back);
        result = ov_pcm_seek(&file_, start);
        if (result != 0) {
            return Landing{result, -1};
        }
        if (ov_pcm_tell(&file_) <= frame) {
            return DecodeUpTo(frame, sample, queue);
        }
        if (start == 0) {
            break;
        }
    }
    // Nowhere before the frame to start from: where libvorbisfile lands.
    result = ov_pcm_seek(&file_, frame);
    return Landing{result, result == 0 ? ov_pcm_tell(&file_) : -1};
}

VorbisFile::Landing VorbisFile::DecodeUpTo(int64_t frame, PcmSample sample, PcmQueue& queue) {
    // libvorbisfile counts from the seek as though its stream began at granule position 0, and
    // from the next page's granule position on from where the stream really begins: the target
    // moves with that jump.
    const int64_t begin = LinkBegin();
    int64_t target = frame;
    int64_t tell = ov_pcm_tell(&file_);
    // Each piece moves the position on; the count keeps a stream whose positions do not from
    // holding the seek forever.
    for (int pieces = 0; pieces < 4 * (kFarthestBack / 64); ++pieces) {
        if (tell >= target) {
            return Landing{0, tell - (target - frame)};
        }
        const Piece piece = Decode(sample, queue);
        if (piece.result == OV_HOLE) {
            continue;
        }
        if (piece.result <= 0) {
            return piece.result == 0 ? Landing{0, tell - (target - frame)}
                                     : Landing{static_cast<int>(piece.result), -1};
        }
        const int64_t after = ov_pcm_tell(&file_);
        const int64_t first = after - piece.result;
        if (begin > 0 && target == frame && first - tell == begin) {
            target += begin;
        }
        tell = after;
        if (after <= target) {
            continue;  // all before the frame
        }
        // The piece the frame lies in: from the frame on (all of it when it begins past the
        // frame, after pages that are lost).
        const auto skip = static_cast<size_t>(std::max<int64_t>(0, target - first));
        const size_t frameBytes = piece.bytes / static_cast<size_t>(piece.result);
        std::memmove(piece.data, piece.data + skip * frameBytes, piece.bytes - skip * frameBytes);
        queue.Commit(piece.bytes - skip * frameBytes, piece.format);
        return Landing{0, std::max(first, target) - (target - frame)};
    }
    return Landing{OV_EBADLINK, -1};
}

}  // namespace audiodec
