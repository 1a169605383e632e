#pragma once

// Offsets and positions of the file stream must be 64-bit so that files of 2 GiB and more decode.
#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS != 64
#error "OggDecoder needs a 64-bit off_t"
#endif

#include <vorbis/vorbisfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audiodec.h"
#include "platform/ByteSource.h"
#include "platform/PcmConversion.h"

namespace audiodec {

// The stdio stream callbacks handed to libvorbisfile: fread, a 64-bit fseeko, fclose, ftello.
const ov_callbacks& OggFileCallbacks();
// Callbacks over a ByteSource the handle owns (nothing to close); without seek and tell when
// the source cannot seek, which libvorbisfile takes as a stream to read front to back.
ov_callbacks OggSourceCallbacks(bool seekable);

}  // namespace audiodec

// The handle of the Ogg Vorbis family. libvorbisfile owns the file stream from a successful
// ov_open_callbacks until ov_clear; memory and host input come through a ByteSource the handle
// owns.
struct OggDecoder {
    static constexpr std::size_t kBufferBytes = 16384;

    OggVorbis_File vorbisFile{};
    bool opened = false;
    std::unique_ptr<uint8_t[]> pcm;
    int currentSection = 0;

    // Additions of the host interface.
    std::unique_ptr<audiodec::ByteSource> source;
    audiodec::PcmSample sample = audiodec::PcmSample::S16;
    int lastError = AUDIODEC_OK;
    // The format of the frames delivered last (the first link's before any).
    int rate = 0;
    int channels = 0;
    // Decoded bytes not handed out yet: converted samples, or the first of a link in another
    // format than the frames a Read already delivered.
    std::vector<uint8_t> held;
    size_t heldStart = 0;
    size_t heldEnd = 0;
    int heldRate = 0;
    int heldChannels = 0;
    int64_t delivered = 0;  // frames handed out, for input that cannot tell its position
    int lastVorbisError = 0;
    bool endChecked = false;

    int Fail(int internal);
    bool Open(void* datasource, const ov_callbacks& callbacks);
    // Frames into destination: delivered, 0 at the end, < 0 an AUDIODEC_E_ code.
    int Read(uint8_t* destination, int frames);
    int SeekFrame(int64_t frame);
    int64_t TellFrame();
    // DecodeBlock's block when it has to come from Read: bytes in pcm, or a libvorbisfile code.
    int DecodeBlockThroughRead();
    // Keeps the format of a classic block of `bytes` from link `section`.
    void NoteDelivered(int section, long bytes);
    // At the end of the stream: a seekable file cut short (see OggStreamEndsShort) leaves
    // AUDIODEC_E_DAMAGED on the handle. The file is looked at once.
    void NoteEnd();

  private:
    long FillHeld();
};
