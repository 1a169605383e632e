/* Every call the plugin makes into libaudiodec, all through the one-decoder handle. */
#include "ApeInput.h"

#include <gst/tag/tag.h>
#include <string.h>

struct ApeInput {
    Audiodec* decoder;
    AudiodecInfo info;
    /* Damaged frames that warnings have told, and the latest warning's sentence: a file cut
     * short is one report over every missing frame, told once. */
    gint64 damage_told;
    gchar last_warning[256];
};

static const char* format_name(int format) {
    switch (format) {
        case AUDIODEC_FORMAT_OGG:
            return "Ogg Vorbis";
        case AUDIODEC_FORMAT_MP3:
            return "MP3";
        default:
            return "an unknown format";
    }
}

static void set_failure(ApeInputFailure* failure, int error, int format) {
    failure->error = error;
    failure->text = format != AUDIODEC_FORMAT_NONE ? format_name(format) : AudiodecErrorText(error);
    failure->format = format;
}

ApeInput* ApeInputOpen(const AudiodecIo* io, void* user, const void* initial, gsize initial_bytes,
                       int sample_format, int threads, ApeInputFailure* failure) {
    const AudiodecOptions options = {sizeof(AudiodecOptions), sample_format, 0, threads};
    int error = AUDIODEC_OK;
    Audiodec* decoder = AudiodecOpenIo(io, user, initial, initial_bytes, &options, &error);
    if (decoder == NULL) {
        /* The stream may be one the library reads but cannot open (an engine left out of the
         * build, a damaged header): it is still no APE stream. */
        const int found = initial_bytes > 0 ? AudiodecDetectMemory(initial, initial_bytes) : 0;
        const gboolean other = found == AUDIODEC_FORMAT_OGG || found == AUDIODEC_FORMAT_MP3;
        set_failure(failure, other ? AUDIODEC_E_FORMAT : error,
                    other ? found : AUDIODEC_FORMAT_NONE);
        return NULL;
    }
    AudiodecInfo info;
    memset(&info, 0, sizeof(info));
    info.size = sizeof(info);
    const int got = AudiodecGetInfo(decoder, &info);
    if (got != AUDIODEC_OK || info.format != AUDIODEC_FORMAT_APE) {
        AudiodecClose(decoder);
        set_failure(failure, got != AUDIODEC_OK ? got : AUDIODEC_E_FORMAT,
                    got != AUDIODEC_OK ? AUDIODEC_FORMAT_NONE : info.format);
        return NULL;
    }
    ApeInput* input = g_new0(ApeInput, 1);
    input->decoder = decoder;
    input->info = info;
    set_failure(failure, AUDIODEC_OK, AUDIODEC_FORMAT_NONE);
    return input;
}

void ApeInputClose(ApeInput* input) {
    if (input != NULL) {
        AudiodecClose(input->decoder);
        g_free(input);
    }
}

const AudiodecInfo* ApeInputGetInfo(const ApeInput* input) {
    return &input->info;
}

gint64 ApeInputRead(ApeInput* input, void* pcm, gint64 frames) {
    return AudiodecRead(input->decoder, pcm, frames);
}

gint64 ApeInputSeek(ApeInput* input, gint64 frame) {
    const int sought = AudiodecSeek(input->decoder, frame);
    if (sought != AUDIODEC_OK) {
        return sought;
    }
    /* A damaged frame played again is told again. */
    input->last_warning[0] = '\0';
    return AudiodecTell(input->decoder);
}

const char* ApeInputGetErrorMessage(const ApeInput* input) {
    const char* message = AudiodecGetErrorMessage(input->decoder);
    return message[0] != '\0' ? message : AudiodecErrorText(AudiodecGetError(input->decoder));
}

const char* ApeInputNewDamage(ApeInput* input, gint64* damaged) {
    *damaged = AudiodecGetDamagedFrames(input->decoder);
    if (*damaged <= input->damage_told) {
        return NULL;
    }
    input->damage_told = *damaged;
    const char* message = AudiodecGetErrorMessage(input->decoder);
    if (message[0] == '\0') {
        message = "An APE frame is damaged";
    }
    if (strncmp(message, input->last_warning, sizeof(input->last_warning) - 1) == 0) {
        return NULL;
    }
    g_strlcpy(input->last_warning, message, sizeof(input->last_warning));
    return input->last_warning;
}

/* The ID3/FLAC picture types from 3 on are GStreamer's image types from 1 on. */
static GstTagImageType image_type(int type) {
    return type >= 3 && type <= 20 ? (GstTagImageType)(type - 2) : GST_TAG_IMAGE_TYPE_UNDEFINED;
}

static void add_pictures(const ApeInput* input, GstTagList* list) {
    const int count = AudiodecPictureCount(input->decoder);
    for (int i = 0; i < count; ++i) {
        AudiodecPicture picture;
        if (AudiodecPictureGet(input->decoder, i, &picture) != AUDIODEC_OK || picture.bytes == 0 ||
            picture.bytes > G_MAXUINT) {
            continue;
        }
        GstSample* sample = gst_tag_image_data_to_image_sample(picture.data, (guint)picture.bytes,
                                                               image_type(picture.type));
        if (sample == NULL) {
            continue; /* no image GStreamer can tell */
        }
        /* Types 1 and 2 are icons. */
        const gchar* tag =
            picture.type == 1 || picture.type == 2 ? GST_TAG_PREVIEW_IMAGE : GST_TAG_IMAGE;
        gst_tag_list_add(list, GST_TAG_MERGE_APPEND, tag, sample, NULL);
        gst_sample_unref(sample);
    }
}

GstTagList* ApeInputFileTags(const ApeInput* input) {
    GstTagList* list = gst_tag_list_new_empty();
    const int count = AudiodecTagCount(input->decoder);
    for (int i = 0; i < count; ++i) {
        const char* name = NULL;
        const char* value = NULL;
        if (AudiodecTagGet(input->decoder, i, &name, &value) == AUDIODEC_OK) {
            /* The library names fields as Vorbis comments do, which GStreamer maps itself
             * (other names become extended comments). */
            gst_vorbis_tag_add(list, name, value);
        }
    }
    add_pictures(input, list);
    gst_tag_list_set_scope(list, GST_TAG_SCOPE_GLOBAL);
    return list;
}

int ApeInputFileTagCount(const ApeInput* input) {
    return AudiodecTagCount(input->decoder) + AudiodecPictureCount(input->decoder);
}
