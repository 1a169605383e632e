#pragma once

#include <vector>

#include "engine/Engine.h"
#include "engine/TagSet.h"

struct mpg123_handle_struct;

namespace audiodec {

// The ID3 tags libmpg123 parsed on a stream it has opened, in the common vocabulary: the ID3v2
// text frames (TIT2 TITLE, TPE1 ARTIST, TALB ALBUM, TPE2 ALBUMARTIST, TDRC or TYER DATE, TRCK
// TRACKNUMBER and TRACKTOTAL, TPOS DISCNUMBER and DISCTOTAL, TCON GENRE with a numeric genre by
// its name, TCOM COMPOSER), COMM as COMMENT, TXXX by its description upper-cased, APIC as
// pictures; the ID3v1 tag only where there is no ID3v2 tag. Other ID3v2 frames (encoder
// settings, lengths, lyrics) are not text fields a host shows and are left out.
void ReadId3Tags(mpg123_handle_struct* handle, TagSet* tags, std::vector<Picture>* pictures);

}  // namespace audiodec
