#pragma once

#include <vorbis/vorbisfile.h>

#include <cstddef>
#include <cstdint>

#include "io/ByteSource.h"

namespace audiodec {

class PageWatch;

// The bytes libvorbisfile reads: the callbacks it is given over a ByteSource, which show every
// byte to a PageWatch on the way (when there is one) and count what was read.
class OggInput {
  public:
    OggInput(ByteSource& source, PageWatch* watch);

    // Read, seek and tell over the source (no close: the engine owns it); read alone when the
    // input is to be read front to back, which libvorbisfile takes as a stream it cannot seek.
    ov_callbacks Callbacks(bool seekable) const;
    // Whether the input can say where its end is, which libvorbisfile needs to seek in it (a
    // host may seek but fail to tell). The position is put back either way.
    static bool EndReachable(ByteSource& source);
    // Bytes read so far, seeks or not.
    int64_t BytesRead() const { return bytesRead_; }

  private:
    static size_t Read(void* buffer, size_t size, size_t count, void* input);
    static int Seek(void* input, ogg_int64_t offset, int origin);
    static long Tell(void* input);

    ByteSource& source_;
    PageWatch* watch_;
    int64_t bytesRead_ = 0;
};

}  // namespace audiodec
