/*
 * The element's one door to libaudiodec: an APE stream read through the library's one-decoder
 * handle over the element's own input, with what the element adds to the handle (APE streams
 * alone, one warning per damaged frame, the file's fields as GStreamer tags).
 */
#ifndef AUDIODEC_GST_APE_INPUT_H
#define AUDIODEC_GST_APE_INPUT_H

#include <gst/gst.h>

#include "audiodec.h"

G_BEGIN_DECLS

typedef struct ApeInput ApeInput;

/* Why a stream could not be opened: an AUDIODEC_E_ code and its static English text, and the
 * format found where the stream is one the library reads but not APE (AUDIODEC_FORMAT_OGG or
 * _MP3; AUDIODEC_FORMAT_NONE otherwise). */
typedef struct ApeInputFailure {
    int error;
    const char* text;
    int format;
} ApeInputFailure;

/* Opens the APE stream behind io. `initial` holds the stream's first bytes, already read by the
 * element: they come before the callbacks, which go on from where they end. Null, with
 * *failure filled, for a stream that cannot be opened or is no APE stream. */
ApeInput* ApeInputOpen(const AudiodecIo* io, void* user, const void* initial, gsize initial_bytes,
                       int sample_format, int threads, ApeInputFailure* failure);
void ApeInputClose(ApeInput* input);

const AudiodecInfo* ApeInputGetInfo(const ApeInput* input);
/* Frames delivered, 0 at the end, a negative AUDIODEC_E_ code on failure. */
gint64 ApeInputRead(ApeInput* input, void* pcm, gint64 frames);
/* Sample-exact: the frame the next Read delivers (`frame`), or a negative AUDIODEC_E_ code. */
gint64 ApeInputSeek(ApeInput* input, gint64 frame);
/* What the latest failing call met, as a sentence. */
const char* ApeInputGetErrorMessage(const ApeInput* input);

/* The damage the latest Read delivered or counted that no warning has told yet: the sentence
 * naming it, valid until the next call, or null. `damaged` is then the count of damaged frames
 * so far. */
const char* ApeInputNewDamage(ApeInput* input, gint64* damaged);

/* The file's fields and pictures as a global tag list (a new one), and how many there are: a
 * pushed stream's end tag is known only once its end is read. */
GstTagList* ApeInputFileTags(const ApeInput* input);
int ApeInputFileTagCount(const ApeInput* input);

G_END_DECLS

#endif /* AUDIODEC_GST_APE_INPUT_H */
