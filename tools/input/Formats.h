#pragma once

#include <string>

namespace audiodec::cli {

// The three families, as the library recognises files (AudiodecDetect).
enum class Format { Unknown, Ape, Ogg, Mp3 };

// "ape", "ogg", "mp3" (the keys of info --json), or "unknown".
const char* FormatKey(Format format);
// "APE", "Ogg Vorbis", "MP3".
const char* FormatTitle(Format format);
// The family of an AudiodecDetect answer (0 and errors: Unknown).
Format FormatOfDetected(int detected);

inline constexpr const char* kNotAudioReason = "not an APE, Ogg Vorbis or MP3 file";

// Recognises a file through the library for a command: 0 when it is of one of the three
// formats, otherwise the exit status, after the error line has been printed.
int RecogniseFile(const std::string& path, Format* format);

}  // namespace audiodec::cli
