/*
 * audiodecape: APE streams to raw audio through libaudiodec.
 *
 * One task on the source pad runs the decoder in either scheduling mode: where upstream allows
 * pulling, the decoder's reads pull ranges (and the element seeks); where it only pushes, the
 * chain function fills an adapter that the decoder's reads drain, front to back.
 */
#ifndef AUDIODEC_GST_AUDIODEC_APE_H
#define AUDIODEC_GST_AUDIODEC_APE_H

#include <gst/audio/audio.h>
#include <gst/base/gstadapter.h>
#include <gst/gst.h>

#include "ApeInput.h"

G_BEGIN_DECLS

#define GST_TYPE_AUDIODEC_APE (gst_audiodec_ape_get_type())
G_DECLARE_FINAL_TYPE(GstAudiodecApe, gst_audiodec_ape, GST, AUDIODEC_APE, GstElement)

struct _GstAudiodecApe {
    GstElement parent;
    GstPad* sinkpad;
    /* Made at each start of streaming (its task runs the decoder) and the element's from the
     * moment the stream starts (src_added). */
    GstPad* srcpad;
    gboolean src_added;

    /* The threads property, under the object lock. */
    gint threads;

    /* Input. In pull mode `offset` is where the next pull starts and `input_flow` the latest
     * failure of a pull; in push mode the chain function and the task share the adapter and
     * the flags under `lock`, and `cond` wakes whichever waits. */
    gboolean pull_mode;
    guint64 offset;
    GstFlowReturn input_flow;
    GMutex lock;
    GCond cond;
    GstAdapter* adapter;
    gboolean eos;
    gboolean flushing;
    GstFlowReturn task_flow;

    /* The stream, under the source pad's stream lock; info, audio and next_frame are also
     * written under the object lock, which queries take. */
    ApeInput* input;
    gboolean opened;
    AudiodecInfo info;
    GstAudioInfo audio;
    gboolean reorder;
    GstAudioChannelPosition wave_order[64];
    gint64 next_frame;
    GstSegment segment;
    gboolean need_segment;
    gboolean discont;
    guint32 seqnum;
    gboolean error_posted;
    GstTagList* file_tags;     /* the file's fields and pictures */
    int file_fields;           /* how many of them file_tags holds */
    GstTagList* stream_tags;   /* codec and bit rate */
    GstTagList* upstream_tags; /* under `lock`: tag events from upstream */
    gboolean tags_changed;     /* under `lock` */
};

/* The source pad's task (ApeStreamTask.c). */
void gst_audiodec_ape_loop(gpointer element);
/* Opens a pulled stream as the element starts, so that a file it cannot open fails the state
 * change (where decodebin can still try another element) instead of failing later. */
gboolean gst_audiodec_ape_open_pulled(GstAudiodecApe* self);
/* Drops the stream and everything learnt from it; the stream lock is held or the task stopped. */
void gst_audiodec_ape_reset_stream(GstAudiodecApe* self);
GstClockTime gst_audiodec_ape_frame_time(const GstAudiodecApe* self, gint64 frame);
gint64 gst_audiodec_ape_time_frame(const GstAudiodecApe* self, GstClockTime time);

/* Caps and tags (ApeStreamFormat.c). The sample format downstream asks for first; the caps of
 * the stream as `info` describes it, filling `audio` (null for a layout no caps can say); the
 * tag lists of the open stream. */
int gst_audiodec_ape_preferred_format(GstAudiodecApe* self);
GstCaps* gst_audiodec_ape_caps(GstAudiodecApe* self, const AudiodecInfo* info, GstAudioInfo* audio);
void gst_audiodec_ape_make_tags(GstAudiodecApe* self);

/* The decoder's reads over either scheduling mode (ApeByteSource.c). */
extern const AudiodecIo gst_audiodec_ape_pull_io;
extern const AudiodecIo gst_audiodec_ape_push_io;
/* The stream's first bytes, taken before opening it: a new buffer for g_free, or null. */
guint8* gst_audiodec_ape_first_bytes(GstAudiodecApe* self, gsize* bytes);

G_END_DECLS

#endif /* AUDIODEC_GST_AUDIODEC_APE_H */
