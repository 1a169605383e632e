/* What the element says about the stream: its caps and its tags. */
#include <string.h>

#include "AudiodecApe.h"

/* Chooses the sample format downstream would like, turns the stream's info into caps, and builds
   its tag lists. The preferred format is asked for before the stream is opened in its final form,
   the caps are made from the info of the opened stream, and the tags come last. Making caps also
   decides whether buffers must have their channels reordered, and leaves `reorder` and
   `wave_order` on the element for the code that pushes them. Finished tag lists are handed over
   under `lock`, with `tags_changed` set so that they get sent. */
int gst_audiodec_ape_preferred_format(GstAudiodecApe* self) {
    GstCaps* template_caps = gst_pad_get_pad_template_caps(self->srcpad);
    GstCaps* peer = gst_pad_peer_query_caps(self->srcpad, template_caps);
    gst_caps_unref(template_caps);
    int format = AUDIODEC_SAMPLE_DEFAULT;
    /* Downstream's first choice decides; a sink that takes anything leaves the stream's own. */
    if (peer != NULL && !gst_caps_is_empty(peer) && !gst_caps_is_any(peer)) {
        /* The field may be a single string or a list in order of preference, so a list is reduced
           to its first entry. Any name other than the two 32-bit ones, S16LE for example, leaves
           the default. */
        const GValue* value = gst_structure_get_value(gst_caps_get_structure(peer, 0), "format");
        if (value != NULL && GST_VALUE_HOLDS_LIST(value) && gst_value_list_get_size(value) > 0) {
            value = gst_value_list_get_value(value, 0);
        }
        const gchar* name =
            value != NULL && G_VALUE_HOLDS_STRING(value) ? g_value_get_string(value) : NULL;
        if (g_strcmp0(name, "S32LE") == 0) {
            format = AUDIODEC_SAMPLE_S32;
        } else if (g_strcmp0(name, "F32LE") == 0) {
            format = AUDIODEC_SAMPLE_F32;
        }
    }
    /* Released only now, as `value` and `name` point into these caps. */
    if (peer != NULL) {
        gst_caps_unref(peer);
    }
    return format;
}

/* The requested format is looked at first, since converted samples are 32 bits wide and the switch
   knows only the 8, 16 and 24 bits of unconverted ones. UNKNOWN makes the caps function return
   NULL. */
static GstAudioFormat audio_format(const AudiodecInfo* info) {
    if (info->sample_format == AUDIODEC_SAMPLE_F32) {
        return GST_AUDIO_FORMAT_F32LE;
    }
    if (info->sample_format == AUDIODEC_SAMPLE_S32) {
        return GST_AUDIO_FORMAT_S32LE;
    }
    switch (info->bits_per_sample) {
        case 8:
            return GST_AUDIO_FORMAT_U8;
        case 16:
            return GST_AUDIO_FORMAT_S16LE;
        case 24:
            return GST_AUDIO_FORMAT_S24LE;
        default:
            return GST_AUDIO_FORMAT_UNKNOWN;
    }
}

/* The WAVE_FORMAT_EXTENSIBLE speaker bits, lowest first, as GStreamer names them. */
static const GstAudioChannelPosition wave_speakers[] = {
    GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT,
    GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
    GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER,
    GST_AUDIO_CHANNEL_POSITION_LFE1,
    GST_AUDIO_CHANNEL_POSITION_REAR_LEFT,
    GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT,
    GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER,
    GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    GST_AUDIO_CHANNEL_POSITION_REAR_CENTER,
    GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT,
    GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT,
    GST_AUDIO_CHANNEL_POSITION_TOP_CENTER,
    GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_LEFT,
    GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_CENTER,
    GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_RIGHT,
    GST_AUDIO_CHANNEL_POSITION_TOP_REAR_LEFT,
    GST_AUDIO_CHANNEL_POSITION_TOP_REAR_CENTER,
    GST_AUDIO_CHANNEL_POSITION_TOP_REAR_RIGHT,
};

/* Positions of the delivered order; false when the mask does not name one speaker per channel,
 * and the channels then go out unpositioned. */
static gboolean wave_positions(guint32 mask, gint channels, GstAudioChannelPosition* positions) {
    /* A single channel is MONO whatever its mask says; GStreamer has a position of its own for it. */
    if (channels == 1) {
        positions[0] = GST_AUDIO_CHANNEL_POSITION_MONO;
        return TRUE;
    }
    /* A bit above the 18 speakers in the table has no position here, so the whole mask is refused. */
    if ((mask >> G_N_ELEMENTS(wave_speakers)) != 0) {
        return FALSE;
    }
    gint found = 0;
    for (guint bit = 0; bit < G_N_ELEMENTS(wave_speakers); ++bit) {
        if ((mask & (1U << bit)) != 0) {
            /* Stops before writing past `channels` entries. Mask 0x3F fits six channels, but with
               four it fails at its fifth bit; mask 0 with six finds none and fails at the end. */
            if (found == channels) {
                return FALSE;
            }
            positions[found++] = wave_speakers[bit];
        }
    }
    return found == channels;
}

/* Returns new caps and fills `audio`, or returns NULL with `audio` untouched for a layout it
   cannot express. The limit of 64 channels is also the size of `positions`, so the two must change
   together. */
GstCaps* gst_audiodec_ape_caps(GstAudiodecApe* self, const AudiodecInfo* info,
                               GstAudioInfo* audio) {
    const GstAudioFormat format = audio_format(info);
    if (format == GST_AUDIO_FORMAT_UNKNOWN || info->channels <= 0 || info->channels > 64 ||
        info->sample_rate <= 0) {
        return NULL;
    }
    GstAudioChannelPosition positions[64];
    self->reorder = FALSE;
    if (!wave_positions(info->channel_mask, info->channels, positions)) {
        for (gint i = 0; i < info->channels; ++i) {
            positions[i] = GST_AUDIO_CHANNEL_POSITION_NONE;
        }
    } else if (info->channels > 2) {
        /* GStreamer's order is that of its own position numbers, which differs from the WAVE
         * order among the side and top speakers: such buffers are reordered as they go. */
        memcpy(self->wave_order, positions, sizeof(positions[0]) * (gsize)info->channels);
        /* `wave_order` keeps the delivered order while `positions` is sorted into GStreamer's. For
           5.1 with mask 0x3F both are the same and `reorder` stays FALSE, which saves the work on
           each buffer. */
        gst_audio_channel_positions_to_valid_order(positions, info->channels);
        self->reorder =
            memcmp(self->wave_order, positions, sizeof(positions[0]) * (gsize)info->channels) != 0;
    }
    gst_audio_info_set_format(audio, format, info->sample_rate, info->channels, positions);
    return gst_audio_info_to_caps(audio);
}

/* May run again when the end of a stream brings more fields, so it replaces earlier lists.
   `file_fields` records the count these lists were built from, for that later comparison. */
void gst_audiodec_ape_make_tags(GstAudiodecApe* self) {
    GstTagList* file = ApeInputFileTags(self->input);
    self->file_fields = ApeInputFileTagCount(self->input);
    GstTagList* stream = gst_tag_list_new(GST_TAG_AUDIO_CODEC, "APE", NULL);
    if (self->info.bitrate_kbps > 0) {
        /* The tag is in bits per second: 799 kbit/s becomes 799000. An unknown bitrate of 0 gets
           no tag. */
        gst_tag_list_add(stream, GST_TAG_MERGE_REPLACE, GST_TAG_BITRATE,
                         (guint)self->info.bitrate_kbps * 1000U, NULL);
    }
    g_mutex_lock(&self->lock);
    if (self->file_tags != NULL) {
        gst_tag_list_unref(self->file_tags);
    }
    if (self->stream_tags != NULL) {
        gst_tag_list_unref(self->stream_tags);
    }
    self->file_tags = file;
    self->stream_tags = stream;
    self->tags_changed = TRUE;
    g_mutex_unlock(&self->lock);
}
