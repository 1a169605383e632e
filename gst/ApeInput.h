/*
 * The plugin's one door to libaudiodec. Every call into the library is made in ApeInput.cpp,
 * behind functions shaped like the library's coming one-decoder handle (open over callbacks with
 * the bytes already read, info, read, seek, damage, tags as name/value pairs, pictures), so that
 * moving onto that handle changes these two files alone.
 */
#ifndef AUDIODEC_GST_APE_INPUT_H
#define AUDIODEC_GST_APE_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include "audiodec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ApeInput ApeInput;

typedef struct ApeInputOptions {
    int sample_format; /* AUDIODEC_SAMPLE_DEFAULT, _F32 or _S32 */
    int threads;       /* 0: decode on the calling thread */
} ApeInputOptions;

typedef struct ApeInputInfo {
    int sample_rate;
    int channels;
    int bits_per_sample;        /* of the output: the stream's own, or 32 for F32 and S32 */
    int source_bits_per_sample; /* the stream's: 8, 16 or 24 */
    int sample_format;
    uint32_t channel_mask; /* WAVE_FORMAT_EXTENSIBLE bits of the delivered order; 0 unknown */
    int64_t total_frames;
    int seekable;
    int bitrate_kbps; /* of the audio data alone; 0 when unknown (input that cannot seek) */
    int ape_file_version;
    int ape_compression_level;
} ApeInputInfo;

typedef struct ApeInputPicture {
    int type; /* the ID3/FLAC picture type: 3 is the front cover */
    const char* mime;
    const char* description;
    const void* data;
    size_t bytes;
} ApeInputPicture;

/* Opens the APE stream behind io. `initial` holds the stream's first bytes, already read by the
 * host: they are served before the callbacks, which go on from where they end (an unseekable io,
 * null seek and tell, is read front to back from there). Null with *error set on failure. */
ApeInput* ApeInputOpenIo(const AudiodecIo* io, void* user, const void* initial,
                         size_t initial_bytes, const ApeInputOptions* options, int* error);
void ApeInputClose(ApeInput* input);
/* A static English text for an AUDIODEC_E_ code. */
const char* ApeInputErrorText(int code);

int ApeInputGetInfo(const ApeInput* input, ApeInputInfo* info);
/* Frames delivered, 0 at the end, a negative code on failure. */
int64_t ApeInputRead(ApeInput* input, void* pcm, int64_t frames);
/* Sample-exact: the next Read delivers what a decode from the start delivers from `frame`. */
int ApeInputSeek(ApeInput* input, int64_t frame);
/* Sample frames delivered so far that were not decoded from intact data (delivered as fill). */
int64_t ApeInputGetDamagedFrames(const ApeInput* input);
/* What the latest call met ("APE frame 3 of 8 failed its CRC"), "" when nothing; valid until
 * the next call. */
const char* ApeInputGetErrorMessage(const ApeInput* input);

/* The file's text fields as UTF-8 under Vorbis comment names (TITLE, DATE, TRACKNUMBER, ...),
 * one entry per value. */
int ApeInputTagCount(const ApeInput* input);
int ApeInputTagGet(const ApeInput* input, int index, const char** name, const char** value);
int ApeInputPictureCount(const ApeInput* input);
int ApeInputPictureGet(const ApeInput* input, int index, ApeInputPicture* picture);

#ifdef __cplusplus
}
#endif

#endif /* AUDIODEC_GST_APE_INPUT_H */
