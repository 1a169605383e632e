/*
 * Translates the engine's internal results into the public codes and turns public codes into
 * English text. The two steps are separate: a handle stores the public code, and the host asks for
 * its text when it wants one. Text lookup also takes libvorbisfile's codes, because some Ogg calls
 * return those unchanged. Both lookups have a fallback, so an unlisted number still gets an
 * answer.
 */
#include "api/PublicErrors.h"

#include <vorbis/codec.h>

#include "audiodec.h"

namespace audiodec {

// Several causes may share one public code, so the mapping cannot be reversed: a failed read and a
// failed write both become AUDIODEC_E_IO.
int ToPublicError(int internal) {
    switch (internal) {
        case ERR_SUCCESS:
            return AUDIODEC_OK;
        case ERR_NOT_FOUND:
            return AUDIODEC_E_NOT_FOUND;
        case ERR_ACCESS:
            return AUDIODEC_E_ACCESS;
        case ERR_BAD_INPUT_FILE:
            return AUDIODEC_E_FORMAT;
        case ERR_UNSUPPORTED:
            return AUDIODEC_E_UNSUPPORTED;
        // A checksum mismatch and other damage look alike to the host.
        case ERR_BAD_CHECKSUM:
        case ERR_DAMAGED:
            return AUDIODEC_E_DAMAGED;
        case ERR_READ_FAILED:
        case ERR_WRITE_FAILED:
            return AUDIODEC_E_IO;
        case ERR_NO_SPACE:
            return AUDIODEC_E_NO_SPACE;
        case ERR_OUT_OF_MEMORY:
            return AUDIODEC_E_NO_MEMORY;
        case ERR_NO_INPUT:
        case ERR_BAD_ARGUMENT:
            return AUDIODEC_E_ARGUMENT;
        case ERR_CHANGED:
            return AUDIODEC_E_CHANGED;
        case ERR_TOO_LARGE:
            return AUDIODEC_E_TOO_LARGE;
        case ERR_UNSEEKABLE:
            return AUDIODEC_E_UNSEEKABLE;
        // Internal causes without a public counterpart end here, so a newly added one reads as a
        // general failure until it gets a case.
        default:
            return AUDIODEC_E_FAILED;
    }
}

}  // namespace audiodec

extern "C" {

// Returns string literals, which the host must not free and may keep as long as the library is
// loaded. No handle is needed, and the call changes no state.
AUDIODEC_API const char* AudiodecErrorText(int code) {
    switch (code) {
        case AUDIODEC_OK:
            return "no error";
        case AUDIODEC_E_FAILED:
            return "the operation failed";
        case AUDIODEC_E_NOT_FOUND:
            return "no such file";
        case AUDIODEC_E_ACCESS:
            return "permission denied or read-only file";
        case AUDIODEC_E_FORMAT:
            return "not a file of this format";
        case AUDIODEC_E_UNSUPPORTED:
            return "a version or feature this library does not support";
        case AUDIODEC_E_DAMAGED:
            return "damaged data";
        case AUDIODEC_E_IO:
            return "input/output error";
        case AUDIODEC_E_NO_SPACE:
            return "no space left on device";
        case AUDIODEC_E_NO_MEMORY:
            return "out of memory";
        case AUDIODEC_E_ARGUMENT:
            return "invalid argument";
        case AUDIODEC_E_CHANGED:
            return "the file changed since it was opened";
        case AUDIODEC_E_TOO_LARGE:
            return "too large";
        case AUDIODEC_E_UNSEEKABLE:
            return "the input cannot seek";
        // The libvorbisfile codes the classic Ogg calls return (OggDecoderDecodeBlock and
        // GetLength); OV_HOLE (-3) shares its number with AUDIODEC_E_ACCESS and keeps that text.
        case OV_EREAD:
            return "Ogg Vorbis: a read of the input failed";
        case OV_EFAULT:
            return "Ogg Vorbis: the decoder failed";
        case OV_EIMPL:
            return "Ogg Vorbis: a feature the decoder does not implement";
        case OV_EINVAL:
            return "Ogg Vorbis: invalid call (the decoder is not set up)";
        case OV_ENOTVORBIS:
            return "Ogg Vorbis: no Vorbis data";
        case OV_EBADHEADER:
            return "Ogg Vorbis: an invalid Vorbis header";
        case OV_EVERSION:
            return "Ogg Vorbis: a Vorbis version this decoder does not read";
        case OV_ENOTAUDIO:
            return "Ogg Vorbis: a packet that is no audio";
        case OV_EBADPACKET:
            return "Ogg Vorbis: an invalid packet";
        case OV_EBADLINK:
            return "Ogg Vorbis: a damaged link of a chained stream";
        case OV_ENOSEEK:
            return "Ogg Vorbis: the stream cannot seek";
        // Positive numbers, such as a byte or frame count passed by mistake, also end here.
        default:
            return "unknown error";
    }
}

AUDIODEC_API const char* AudiodecVersion(void) {
    return AUDIODEC_VERSION_STRING;
}

}  // extern "C"
