#pragma once

#include <vorbis/vorbisfile.h>

#include <cstddef>
#include <cstdint>

#include "engine/ErrorCode.h"
#include "engine/PcmConversion.h"
#include "engine/SampleFormat.h"
#include "ogg/OggInput.h"
#include "ogg/PageWatch.h"
#include "ogg/PcmQueue.h"

namespace audiodec {

// The library's cause for a libvorbisfile code.
ErrorCode FromVorbisfile(long code);
// The samples of an output sample format, as libvorbisfile's output is laid out for it.
PcmSample LayoutOf(SampleFormat format);

// libvorbisfile's decoder over an OggInput, cleared with it, decoding in the engine's sample
// layout and channel order.
class VorbisFile {
  public:
    // 3 to 8 channels in WAV order, or as Vorbis orders them.
    explicit VorbisFile(bool wavOrder) : wavOrder_(wavOrder) {}
    ~VorbisFile();
    VorbisFile(const VorbisFile&) = delete;
    VorbisFile& operator=(const VorbisFile&) = delete;

    // ov_open_callbacks' result: 0, or a libvorbisfile code.
    int Open(OggInput& input, bool seekable);
    // libvorbisfile's calls take the file as mutable even where they only look.
    OggVorbis_File* get() const { return &file_; }
    const vorbis_info* Info(int link) const { return ov_info(get(), link); }
    // The granule position the current link begins at (0 but for a stream cut from a longer
    // one), which libvorbisfile's position jumps by once after a seek.
    int64_t LinkBegin() const;
    // Of the audio alone, in kbit/s: every link's bytes after its headers, the last one's up to
    // the end of the stream's last page (`ending`, when known) without what follows it; without
    // an ending, libvorbisfile's own (the nominal rate of input that cannot seek).
    int AudioBitrate(const PageWatch::Ending* ending) const;

    // One piece decoded: its frames (> 0) at the back of the queue's room, uncommitted; 0 at the
    // end; or a libvorbisfile code (OV_HOLE, ...).
    struct Piece {
        long result = 0;
        uint8_t* data = nullptr;
        size_t bytes = 0;
        PcmQueue::Format format;
    };
    Piece Decode(PcmSample sample, PcmQueue& queue);

    // Where a seek left the decoding: `at` is the frame the next frames begin at, by
    // libvorbisfile's count (the frame asked for; past it when the pages before are lost; before
    // it when the stream ends first), or `code` the libvorbisfile code the seek failed with.
    struct Landing {
        int code = 0;
        int64_t at = -1;
    };
    // ov_pcm_seek made exact: where it lands elsewhere (in a later link of a chained file, where
    // granule positions contradict each other), from a little before the frame, decoding up to
    // it; the frames of that piece from the frame on are queued.
    Landing SeekExactly(int64_t frame, PcmSample sample, PcmQueue& queue);

  private:
    Piece DecodeNarrow(PcmSample sample, PcmQueue& queue);
    Piece DecodeFloat(PcmQueue& queue);
    Landing DecodeUpTo(int64_t frame, PcmSample sample, PcmQueue& queue);

    bool wavOrder_;
    mutable OggVorbis_File file_{};
    bool open_ = false;
};

}  // namespace audiodec
