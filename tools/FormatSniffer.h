#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace audiodec::cli {

enum class Format { Unknown, Ape, Ogg, Mp3 };

// "ape", "ogg", "mp3" (the keys of info --json), or "unknown".
const char* FormatKey(Format format);
// "APE", "Ogg Vorbis", "MP3".
const char* FormatTitle(Format format);

// Recognises a file by its content: the "MAC " stream (behind an ID3v2 tag if there is one), an
// Ogg page holding a Vorbis stream, or MPEG audio frames (two in a row, or one ending the file).
Format SniffBytes(const uint8_t* bytes, size_t size, bool wholeFile);

// Reads the start of the file and sniffs it. False with a reason when the file cannot be read.
bool SniffFile(const std::string& path, Format* format, std::string* reason);

}  // namespace audiodec::cli
