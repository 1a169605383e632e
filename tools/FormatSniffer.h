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

inline constexpr const char* kNotAudioReason = "not an APE, Ogg Vorbis or MP3 file";

// Sniffs the file for a command: 0 when it is of one of the three formats, otherwise the exit
// status, after the error line has been printed.
int RecogniseFile(const std::string& path, Format* format);

}  // namespace audiodec::cli
