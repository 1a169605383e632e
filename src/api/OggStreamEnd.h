#pragma once

#include <vorbis/vorbisfile.h>

namespace audiodec {

// Whether the stream an open, seekable file holds was cut short: the file ends inside a page, or
// its last page does not end a logical stream. Read through the file's own callbacks, from its
// last pages only; the position libvorbisfile left is restored. False when the end cannot be
// read (nothing is claimed then).
bool OggStreamEndsShort(OggVorbis_File* file);

}  // namespace audiodec
