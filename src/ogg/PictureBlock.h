#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/Engine.h"

namespace audiodec {

// A METADATA_BLOCK_PICTURE comment's value: base64 (RFC 4648, padded or not) of a FLAC picture
// block, whose big-endian fields are the picture type, the MIME type's length and bytes, the
// description's length and UTF-8 bytes, width, height, depth, colours, and the data's length and
// bytes. Every length is checked against the bytes left; false for anything malformed.
bool ParsePictureComment(std::string_view value, Picture* picture);

// Base64 to bytes; false on a character outside the alphabet or misplaced padding.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>* bytes);

}  // namespace audiodec
