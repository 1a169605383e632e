/* The element: pads, scheduling, events and queries. The decoding itself is ApeStreamTask.c. */
#include "AudiodecApe.h"

GST_DEBUG_CATEGORY(audiodec_ape_debug);
#define GST_CAT_DEFAULT audiodec_ape_debug

/* What the chain function lets pile up ahead of the decoder in push mode. */
#define QUEUE_BYTES ((gsize)1 << 20)

/* GObject numbers properties from 1, so PROP_0 only holds the slot of the invalid id 0. */
enum { PROP_0, PROP_THREADS };

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/x-ape"));

/* The source pad appears once the stream is known, as a demuxer's do: an element plugging it in
 * (decodebin) then links it before any data flows. */
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { U8, S16LE, S24LE, S32LE, F32LE }, "
                    "layout = (string) interleaved, rate = (int) [ 1, MAX ], "
                    "channels = (int) [ 1, 64 ]"));

G_DEFINE_TYPE(GstAudiodecApe, gst_audiodec_ape, GST_TYPE_ELEMENT)

static void restart_task(GstAudiodecApe* self) {
    /* Starting a paused task resumes it. The task runs its function under the pad's stream lock,
       so a caller holding that lock can finish its work before the loop gets to run again. */
    gst_pad_start_task(self->srcpad, gst_audiodec_ape_loop, self, NULL);
}

static gboolean src_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active);
static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event);
static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query);

static void drop_src_pad(GstAudiodecApe* self) {
    /* Both change_state and finalize come through here, so a second call must find nothing to do. */
    if (self->srcpad == NULL) {
        return;
    }
    /* Disposing of the element has removed it already. */
    if (GST_OBJECT_PARENT(self->srcpad) == GST_OBJECT_CAST(self)) {
        gst_element_remove_pad(GST_ELEMENT_CAST(self), self->srcpad);
    }
    /* Gives back the element structure's own reference, taken in make_src_pad. The reference held
       by the parent element, if the pad was added, went with gst_element_remove_pad above. */
    gst_object_unref(self->srcpad);
    self->srcpad = NULL;
    self->src_added = FALSE;
}

/* A new source pad for the stream about to start, active but not yet the element's. */
static gboolean make_src_pad(GstAudiodecApe* self) {
    drop_src_pad(self);
    GstPad* pad = gst_pad_new_from_static_template(&src_template, "src");
    /* A new pad's reference is floating. Sinking it here makes self->srcpad an owner in its own
       right, so the pointer stays valid whether or not the pad is ever added to the element. */
    gst_object_ref_sink(pad);
    /* Activation below happens while the pad has no parent, so src_activate_mode finds the element
       through this pointer. It must be set before gst_pad_set_active. */
    gst_pad_set_element_private(pad, self);
    gst_pad_set_activatemode_function(pad, src_activate_mode);
    gst_pad_set_event_function(pad, src_event);
    gst_pad_set_query_function(pad, src_query);
    /* Caps queries are answered with the caps already set on the pad, so downstream cannot
       renegotiate the format that the stream dictates. */
    gst_pad_use_fixed_caps(pad);
    self->srcpad = pad;
    self->src_added = FALSE;
    /* An inactive pad refuses events and buffers, so it has to be active before the task uses it. */
    return gst_pad_set_active(pad, TRUE);
}

/* ---- Scheduling ---------------------------------------------------------------------------- */

static gboolean sink_activate(GstPad* pad, GstObject* parent) {
    (void)parent;
    GstQuery* query = gst_query_new_scheduling();
    /* Pull mode needs an upstream that offers random access and also marks it as seekable. If the
       query fails, for instance because nothing answers it, the result is push mode. */
    const gboolean pull = gst_pad_peer_query(pad, query) &&
                          gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                                   GST_SCHEDULING_FLAG_SEEKABLE);
    gst_query_unref(query);
    return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode,
                                   gboolean active) {
    (void)pad;
    GstAudiodecApe* self = GST_AUDIODEC_APE(parent);
    if (mode != GST_PAD_MODE_PULL && mode != GST_PAD_MODE_PUSH) {
        return FALSE;
    }
    if (!active) {
        /* The element's source pad is deactivated before this one, which stops its task; a
         * pad the element has not yet shown is stopped here. */
        if (self->srcpad != NULL && !self->src_added) {
            /* This ends up in src_activate_mode, which sets flushing, wakes a waiting decoder and
               waits for the task to end. */
            gst_pad_set_active(self->srcpad, FALSE);
        }
        return TRUE;
    }
    self->pull_mode = mode == GST_PAD_MODE_PULL;
    g_mutex_lock(&self->lock);
    /* Deactivating the source pad leaves flushing set. Without this reset, sink_chain would refuse
       every buffer of the next run. */
    self->flushing = FALSE;
    self->eos = FALSE;
    g_mutex_unlock(&self->lock);
    GST_DEBUG_OBJECT(self, "input in %s mode", self->pull_mode ? "pull" : "push");
    if (!make_src_pad(self)) {
        return FALSE;
    }
    if (self->pull_mode && !gst_audiodec_ape_open_pulled(self)) {
        /* No task has been started yet. The pad stays in self->srcpad and is released by a later
           drop_src_pad. */
        gst_pad_set_active(self->srcpad, FALSE);
        return FALSE;
    }
    /* In both modes decoding runs in the source pad's task. In push mode the upstream thread
       therefore only fills the adapter, and in pull mode the sink pad needs no task of its own. */
    return gst_pad_start_task(self->srcpad, gst_audiodec_ape_loop, self, NULL);
}

static gboolean src_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode,
                                  gboolean active) {
    (void)parent; /* none before the pad is added */
    GstAudiodecApe* self = gst_pad_get_element_private(pad);
    if (mode != GST_PAD_MODE_PUSH) {
        return FALSE;
    }
    /* Activation starts nothing by itself; sink_activate_mode starts the task once the input is
       ready. */
    if (active) {
        return TRUE;
    }
    /* Wakes a decoder that waits for pushed bytes, so that the task can stop. */
    g_mutex_lock(&self->lock);
    /* The flag changes under the same lock that waiters hold while testing it, so the broadcast
       cannot fall between a waiter's test and its wait. */
    self->flushing = TRUE;
    g_cond_broadcast(&self->cond);
    g_mutex_unlock(&self->lock);
    /* This blocks until the loop function has returned, so the lock must be released first: a
       decoder woken from its wait has to take it again to get out. */
    return gst_pad_stop_task(pad);
}

/* ---- Push mode ----------------------------------------------------------------------------- */

static GstFlowReturn sink_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    (void)pad;
    GstAudiodecApe* self = GST_AUDIODEC_APE(parent);
    g_mutex_lock(&self->lock);
    /* The limit is tested before the push, not after, so the queue can overshoot by one buffer:
       with 1048575 bytes queued, a buffer of 65536 is still accepted and makes 1114111. The wait
       ends when bytes are taken out, on a flush, or when the task has stopped with a flow other
       than OK. */
    while (gst_adapter_available(self->adapter) >= QUEUE_BYTES && !self->flushing &&
           self->task_flow == GST_FLOW_OK) {
        g_cond_wait(&self->cond, &self->lock);
    }
    /* Flushing takes precedence over the task's result. Otherwise the task's last flow goes back
       upstream, which is how an error or end in the decoder stops the source. */
    const GstFlowReturn flow = self->flushing ? GST_FLOW_FLUSHING : self->task_flow;
    if (flow == GST_FLOW_OK) {
        /* The adapter takes over the buffer's reference; clearing the pointer keeps the unref
           below for refused buffers only. */
        gst_adapter_push(self->adapter, buffer);
        buffer = NULL;
        /* One condition serves both directions, a full queue and an empty one, so waiters must
           recheck their own condition after waking. */
        g_cond_broadcast(&self->cond);
    }
    g_mutex_unlock(&self->lock);
    if (buffer != NULL) {
        gst_buffer_unref(buffer);
    }
    return flow;
}

static void keep_upstream_tags(GstAudiodecApe* self, GstEvent* event) {
    GstTagList* list = NULL;
    /* The list still belongs to the event, which the caller releases afterwards; hence the copy
       below. */
    gst_event_parse_tag(event, &list);
    g_mutex_lock(&self->lock);
    if (self->upstream_tags == NULL) {
        self->upstream_tags = gst_tag_list_copy(list);
    } else {
        /* Tags in the newer event replace those of the same name and the rest stay: title A and
           artist B followed by title C gives title C and artist B. */
        gst_tag_list_insert(self->upstream_tags, list, GST_TAG_MERGE_REPLACE);
    }
    self->tags_changed = TRUE;
    g_mutex_unlock(&self->lock);
}

/* Upstream flushed: what comes next is read as a new stream. */
static gboolean restart_after_flush(GstAudiodecApe* self, GstEvent* event) {
    /* Waits for a running loop iteration to leave and keeps the next one out, so the stream state
       can be reset without the task using it. */
    GST_PAD_STREAM_LOCK(self->srcpad);
    gst_audiodec_ape_reset_stream(self);
    g_mutex_lock(&self->lock);
    gst_adapter_clear(self->adapter);
    self->eos = FALSE;
    self->flushing = FALSE;
    g_mutex_unlock(&self->lock);
    /* The flush stop has to be downstream before any new data. That holds because the restarted
       task cannot run until the stream lock is released. */
    const gboolean pushed = gst_pad_push_event(self->srcpad, event);
    restart_task(self);
    GST_PAD_STREAM_UNLOCK(self->srcpad);
    return pushed;
}

static gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstAudiodecApe* self = GST_AUDIODEC_APE(parent);
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_CAPS:
        case GST_EVENT_SEGMENT:
        case GST_EVENT_STREAM_START:
            /* The task announces its own stream, caps and time segment. */
            gst_event_unref(event);
            return TRUE;
        case GST_EVENT_TAG:
            keep_upstream_tags(self, event);
            gst_event_unref(event);
            return TRUE;
        case GST_EVENT_EOS:
            /* The task sends it once the decoder has read everything. */
            g_mutex_lock(&self->lock);
            /* Only a mark: bytes still in the adapter remain there for the decoder. The broadcast
               lets a decoder waiting for more input notice that none will come. */
            self->eos = TRUE;
            g_cond_broadcast(&self->cond);
            g_mutex_unlock(&self->lock);
            gst_event_unref(event);
            return TRUE;
        case GST_EVENT_FLUSH_START: {
            g_mutex_lock(&self->lock);
            /* Releases both possible waiters, the upstream thread in sink_chain and the decoder
               waiting for bytes. */
            self->flushing = TRUE;
            g_cond_broadcast(&self->cond);
            g_mutex_unlock(&self->lock);
            const gboolean pushed = gst_pad_push_event(self->srcpad, event);
            /* Pausing waits for the current loop iteration, which may be blocked in a push
               downstream. The flush start sent just before frees it; in the opposite order this
               call could hang. */
            gst_pad_pause_task(self->srcpad);
            return pushed;
        }
        case GST_EVENT_FLUSH_STOP:
            return restart_after_flush(self, event);
        default:
            return gst_pad_event_default(pad, parent, event);
    }
}

/* ---- Seeking ------------------------------------------------------------------------------- */

static gint64 to_time(const GstAudiodecApe* self, GstSeekType type, gint64 frame) {
    /* An unset bound arrives as -1 and must stay -1, since gst_segment_do_seek reads that value as
       no position. */
    if (type == GST_SEEK_TYPE_NONE || frame < 0) {
        return frame;
    }
    return (gint64)gst_audiodec_ape_frame_time(self, frame);
}

/* The stream lock is held: the decoder goes to the segment's first frame. */
static gboolean seek_decoder(GstAudiodecApe* self, const GstSegment* segment) {
    if (!self->opened) {
        return TRUE; /* the task starts where the segment does */
    }
    /* A position past the end goes to the end: with 441000 frames at 44100 Hz, 12 s would be frame
       529200 and becomes 441000. A negative total counts as 0, so the target is never below zero
       on that account. */
    const gint64 target =
        MIN(gst_audiodec_ape_time_frame(self, segment->position), MAX(self->info.total_frames, 0));
    const gint64 sought = ApeInputSeek(self->input, target);
    if (sought < 0) {
        GST_WARNING_OBJECT(self, "%s", ApeInputGetErrorMessage(self->input));
        return FALSE;
    }
    GST_OBJECT_LOCK(self);
    /* Takes the frame the decoder reports, not the one requested. The object lock is needed
       because answer_query reads next_frame from other threads. */
    self->next_frame = sought;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

static gboolean handle_seek(GstAudiodecApe* self, GstEvent* event) {
    gdouble rate = 1.0;
    GstFormat format = GST_FORMAT_UNDEFINED;
    GstSeekFlags flags = GST_SEEK_FLAG_NONE;
    GstSeekType start_type = GST_SEEK_TYPE_NONE;
    GstSeekType stop_type = GST_SEEK_TYPE_NONE;
    gint64 start = -1;
    gint64 stop = -1;
    /* The event is only read here, never released; src_event keeps its reference and drops it
       after every outcome. */
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    /* A pushed stream is read once, front to back; backwards playback is not offered. */
    if (!self->pull_mode || rate <= 0.0 || self->error_posted ||
        (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT)) {
        return FALSE;
    }
    /* gst_segment_do_seek takes such a span for a programming error. */
    if (start_type == GST_SEEK_TYPE_SET && stop_type == GST_SEEK_TYPE_SET && stop >= 0 &&
        start > stop) {
        return FALSE;
    }
    /* The element's segment is kept in TIME, so sample positions are converted before the segment
       arithmetic. */
    if (format == GST_FORMAT_DEFAULT) {
        GST_OBJECT_LOCK(self);
        const gboolean opened = self->opened;
        GST_OBJECT_UNLOCK(self);
        if (!opened) {
            return FALSE; /* samples mean nothing before the rate is known */
        }
        start = to_time(self, start_type, start);
        stop = to_time(self, stop_type, stop);
    }
    /* The seek's number is put on everything it causes, so that an application can match flushes
       and messages to its request. */
    const guint32 seqnum = gst_event_get_seqnum(event);
    const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
    if (flush) {
        /* Flushing frees a loop blocked downstream, so the stream lock below can be had quickly.
           Without a flush, the pause waits until the current iteration has delivered its data. */
        GstEvent* flush_start = gst_event_new_flush_start();
        gst_event_set_seqnum(flush_start, seqnum);
        gst_pad_push_event(self->srcpad, flush_start);
    } else {
        gst_pad_pause_task(self->srcpad);
    }
    GST_PAD_STREAM_LOCK(self->srcpad);
    GstSegment segment;
    GST_OBJECT_LOCK(self);
    /* All changes are made to a copy. If the seek is refused or the decoder fails, the element's
       segment keeps its old values. */
    gst_segment_copy_into(&self->segment, &segment);
    GST_OBJECT_UNLOCK(self);
    /* The decoder is moved only if the segment arithmetic succeeded, because seek_decoder takes
       its target from the position computed here. */
    gboolean done = gst_segment_do_seek(&segment, rate, GST_FORMAT_TIME, flags, start_type,
                                        (guint64)start, stop_type, (guint64)stop, NULL) &&
                    seek_decoder(self, &segment);
    if (flush) {
        /* Sent even when the seek failed, since downstream would otherwise stay flushing and
           refuse all data. TRUE resets the running time to zero. */
        GstEvent* flush_stop = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(flush_stop, seqnum);
        gst_pad_push_event(self->srcpad, flush_stop);
    }
    if (done) {
        GST_OBJECT_LOCK(self);
        gst_segment_copy_into(&segment, &self->segment);
        GST_OBJECT_UNLOCK(self);
        /* Left for the task to act on. No object lock is taken for these three: the stream lock is
           held here, and the task holds it whenever it runs. */
        self->need_segment = TRUE;
        self->discont = TRUE;
        self->seqnum = seqnum;
        /* A segment seek is announced on the bus with its start, numbered like the seek itself. */
        if ((segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0) {
            GstMessage* message = gst_message_new_segment_start(
                GST_OBJECT_CAST(self), GST_FORMAT_TIME, (gint64)segment.start);
            gst_message_set_seqnum(message, seqnum);
            gst_element_post_message(GST_ELEMENT_CAST(self), message);
        }
    }
    /* Needed after a failed seek too, because a seek without flush has paused the task and
       playback would not go on. */
    restart_task(self);
    GST_PAD_STREAM_UNLOCK(self->srcpad);
    return done;
}

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstAudiodecApe* self = GST_AUDIODEC_APE(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        const gboolean done = handle_seek(self, event);
        /* handle_seek only borrows the event, whereas gst_pad_event_default below takes ownership,
           so this branch alone releases it. */
        gst_event_unref(event);
        return done;
    }
    return gst_pad_event_default(pad, parent, event);
}

/* ---- Queries ------------------------------------------------------------------------------- */

/* A frame count in TIME or DEFAULT; false for other formats or before the stream opened. The
 * object lock is held. */
static gboolean frames_in(const GstAudiodecApe* self, GstFormat format, gint64 frames,
                          gint64* value) {
    if (!self->opened) {
        return FALSE;
    }
    if (format == GST_FORMAT_DEFAULT) {
        *value = frames;
        return TRUE;
    }
    if (format == GST_FORMAT_TIME) {
        *value = (gint64)gst_audiodec_ape_frame_time(self, frames);
        return TRUE;
    }
    return FALSE;
}

static gboolean answer_query(GstAudiodecApe* self, GstQuery* query) {
    GstFormat format = GST_FORMAT_UNDEFINED;
    gint64 value = 0;
    gboolean answered = FALSE;
    /* Held across the whole switch, as frames_in requires, so that the opened flag, the frame
       counts and the audio format belong together. */
    GST_OBJECT_LOCK(self);
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_POSITION:
            gst_query_parse_position(query, &format, NULL);
            if ((answered = frames_in(self, format, self->next_frame, &value))) {
                gst_query_set_position(query, format, value);
            }
            break;
        case GST_QUERY_DURATION:
            gst_query_parse_duration(query, &format, NULL);
            if ((answered = frames_in(self, format, self->info.total_frames, &value))) {
                gst_query_set_duration(query, format, value);
            }
            break;
        case GST_QUERY_SEEKING:
            gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
            if ((answered = frames_in(self, format, self->info.total_frames, &value))) {
                /* Seekable exactly in pull mode, in line with handle_seek, which refuses pushed
                   streams. The range runs from 0 to the full length in the format asked for. */
                gst_query_set_seeking(query, format, self->pull_mode, 0, value);
            }
            break;
        /* This is the CONVERT query: src_query passes on only four types and the other three are
           handled above. A new type added there needs its own case here, or it would be parsed as
           a conversion. */
        default: {
            GstFormat to = GST_FORMAT_UNDEFINED;
            gint64 from = 0;
            gst_query_parse_convert(query, &format, &from, &to, NULL);
            /* The audio format is usable only once the stream is open. For 16-bit stereo at 44100
               Hz a frame has 4 bytes, so 176400 bytes convert to 44100 samples or one second. */
            answered =
                self->opened && gst_audio_info_convert(&self->audio, format, from, to, &value);
            if (answered) {
                gst_query_set_convert(query, format, from, to, value);
            }
            break;
        }
    }
    GST_OBJECT_UNLOCK(self);
    return answered;
}

static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_POSITION:
        case GST_QUERY_DURATION:
        case GST_QUERY_SEEKING:
        case GST_QUERY_CONVERT:
            return answer_query(GST_AUDIODEC_APE(parent), query);
        default:
            return gst_pad_query_default(pad, parent, query);
    }
}

/* ---- The object ---------------------------------------------------------------------------- */

static void clear_input_state(GstAudiodecApe* self) {
    gst_audiodec_ape_reset_stream(self);
    g_mutex_lock(&self->lock);
    gst_adapter_clear(self->adapter);
    self->eos = FALSE;
    self->flushing = FALSE;
    g_clear_pointer(&self->upstream_tags, gst_tag_list_unref);
    self->tags_changed = FALSE;
    g_mutex_unlock(&self->lock);
}

static GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    GstAudiodecApe* self = GST_AUDIODEC_APE(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        /* Must come before the parent's handler, which activates the pads on this transition and
           so leads to sink_activate_mode, where the input may be opened and the task started. */
        clear_input_state(self);
    }
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(gst_audiodec_ape_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        /* Must come after the parent's handler, which has deactivated the pads and thereby stopped
           the task and the chain function. Only then may their shared state and the source pad go. */
        clear_input_state(self);
        drop_src_pad(self);
    }
    return result;
}

static void set_property(GObject* object, guint id, const GValue* value, GParamSpec* param) {
    GstAudiodecApe* self = GST_AUDIODEC_APE(object);
    if (id != PROP_THREADS) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
        return;
    }
    /* Applications may set this from any thread, so both accessors use the object lock. */
    GST_OBJECT_LOCK(self);
    self->threads = g_value_get_int(value);
    GST_OBJECT_UNLOCK(self);
}

static void get_property(GObject* object, guint id, GValue* value, GParamSpec* param) {
    GstAudiodecApe* self = GST_AUDIODEC_APE(object);
    if (id != PROP_THREADS) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
        return;
    }
    GST_OBJECT_LOCK(self);
    g_value_set_int(value, self->threads);
    GST_OBJECT_UNLOCK(self);
}

static void finalize(GObject* object) {
    GstAudiodecApe* self = GST_AUDIODEC_APE(object);
    /* The pad goes first, while the rest of the object still exists. Dispose has already detached
       it from the element, so only the remaining reference is dropped here. */
    drop_src_pad(self);
    ApeInputClose(self->input);
    g_object_unref(self->adapter);
    g_clear_pointer(&self->file_tags, gst_tag_list_unref);
    g_clear_pointer(&self->stream_tags, gst_tag_list_unref);
    g_clear_pointer(&self->upstream_tags, gst_tag_list_unref);
    g_mutex_clear(&self->lock);
    g_cond_clear(&self->cond);
    /* Chained up last, because the parent's finalize ends the life of the instance. */
    G_OBJECT_CLASS(gst_audiodec_ape_parent_class)->finalize(object);
}

static void gst_audiodec_ape_class_init(GstAudiodecApeClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GST_DEBUG_CATEGORY_INIT(audiodec_ape_debug, "audiodecape", 0, "APE decoder over libaudiodec");
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;
    g_object_class_install_property(
        object_class, PROP_THREADS,
        g_param_spec_int("threads", "Threads",
                         "Threads the decoder may use (0: decode on the streaming thread)", 0, 1024,
                         0, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
    element_class->change_state = change_state;
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "APE decoder", "Codec/Demuxer/Decoder/Audio",
        "Decodes APE files to raw audio with libaudiodec", "The audiodec developers");
}

static void gst_audiodec_ape_init(GstAudiodecApe* self) {
    g_mutex_init(&self->lock);
    g_cond_init(&self->cond);
    self->adapter = gst_adapter_new();
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    /* This function only chooses between pull and push; gst_pad_activate_mode then calls the next
       one to carry out the choice. */
    gst_pad_set_activate_function(self->sinkpad, sink_activate);
    gst_pad_set_activatemode_function(self->sinkpad, sink_activate_mode);
    gst_pad_set_chain_function(self->sinkpad, sink_chain);
    gst_pad_set_event_function(self->sinkpad, sink_event);
    /* The element takes the pad's floating reference here, so self->sinkpad is a borrowed pointer
       and finalize does not release it. */
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);
    gst_audiodec_ape_reset_stream(self);
}
