/*
 * Ties the library's detection codes to the tool's own Format and to the two spellings shown to
 * users. RecogniseFile turns a path into a Format or a printed error with an exit status: stat and
 * the folder test come first, so a missing path or a folder is named as such before detection
 * opens anything. *format is written only after detection returned a code that is not negative.
 */
#include "input/Formats.h"

#include <sys/stat.h>

#include <cerrno>

#include "Messages.h"
#include "audiodec.h"

namespace audiodec::cli {

const char* FormatKey(Format format) {
    switch (format) {
        case Format::Ape:
            return "ape";
        case Format::Ogg:
            return "ogg";
        case Format::Mp3:
            return "mp3";
        case Format::Unknown:
            break;
    }
    return "unknown";
}

const char* FormatTitle(Format format) {
    switch (format) {
        case Format::Ape:
            return "APE";
        case Format::Ogg:
            return "Ogg Vorbis";
        case Format::Mp3:
            return "MP3";
        case Format::Unknown:
            break;
    }
    return "unknown";
}

Format FormatOfDetected(int detected) {
    switch (detected) {
        case AUDIODEC_FORMAT_APE:
            return Format::Ape;
        case AUDIODEC_FORMAT_OGG:
            return Format::Ogg;
        case AUDIODEC_FORMAT_MP3:
            return Format::Mp3;
        default:
            return Format::Unknown;
    }
}

int RecogniseFile(const std::string& path, Format* format) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return Fail(kExitNoSuchFile, path, SystemReason(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        return Fail(kExitNoSuchFile, path, "is a folder, not a file");
    }
    const int detected = AudiodecDetect(path.c_str());
    if (detected == AUDIODEC_E_NO_MEMORY) {
        return Fail(kExitInternal, path, "out of memory");
    }
    // Has to precede FormatOfDetected, whose default case would turn an error code into Unknown
    // and report a failed read as a wrong format.
    if (detected < 0) {
        return Fail(kExitNoSuchFile, path, AudiodecErrorText(detected));
    }
    *format = FormatOfDetected(detected);
    if (*format == Format::Unknown) {
        return Fail(kExitUnknownFormat, path, kNotAudioReason);
    }
    return kExitOk;
}

}  // namespace audiodec::cli
