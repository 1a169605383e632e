/* The source pad's task: opens the stream, negotiates, and pushes its frames. */
#include <string.h>

#include "AudiodecApe.h"

/* About a tenth of a second at 44.1 kHz in each buffer. */
#define CHUNK_FRAMES 4096

/* Runs the source pad's streaming loop: the first pass opens and negotiates the stream, and each
   pass that goes well pushes one buffer. Events go out as stream-start, caps, segment and tags
   before the first data, and any result but OK pauses the task. `input_flow` is cleared before an
   open or a read and checked after it, which tells a failing input from a decoding error. The
   object lock covers updates of the stream state, such as info, segment and next_frame, while
   `lock` covers the tag lists and `task_flow`. `error_posted` keeps one failure from being
   reported twice. */
GST_DEBUG_CATEGORY_EXTERN(audiodec_ape_debug);
#define GST_CAT_DEFAULT audiodec_ape_debug

/* Rounds down to a nanosecond: frame 4096 at 44100 Hz is 92879818. The sample rate is the divisor,
   so a stream must be open; a reset leaves it 0. */
GstClockTime gst_audiodec_ape_frame_time(const GstAudiodecApe* self, gint64 frame) {
    return gst_util_uint64_scale_int((guint64)frame, GST_SECOND, self->info.sample_rate);
}

/* The first frame at or after `time`: frame_time's inverse on every frame's own time. */
gint64 gst_audiodec_ape_time_frame(const GstAudiodecApe* self, GstClockTime time) {
    /* Rounding up undoes the rounding down of frame_time: 92879818 ns at 44100 Hz is 4095.99997
       frames, which gives 4096 again. Rounding down would land one frame early. */
    return (gint64)gst_util_uint64_scale_int_ceil(time, self->info.sample_rate, GST_SECOND);
}

/* Puts the element back to the state before a stream. The task must not be running, since the
   input it reads from is closed here. */
void gst_audiodec_ape_reset_stream(GstAudiodecApe* self) {
    ApeInputClose(self->input);
    GST_OBJECT_LOCK(self);
    self->input = NULL;
    self->opened = FALSE;
    memset(&self->info, 0, sizeof(self->info));
    gst_audio_info_init(&self->audio);
    self->next_frame = 0;
    gst_segment_init(&self->segment, GST_FORMAT_TIME);
    GST_OBJECT_UNLOCK(self);
    self->reorder = FALSE;
    self->offset = 0;
    self->input_flow = GST_FLOW_OK;
    /* The next stream has to announce a segment and mark its first buffer as discontinuous. */
    self->need_segment = TRUE;
    self->discont = TRUE;
    self->seqnum = gst_util_seqnum_next();
    self->error_posted = FALSE;
    self->file_fields = 0;
    g_mutex_lock(&self->lock);
    g_clear_pointer(&self->file_tags, gst_tag_list_unref);
    g_clear_pointer(&self->stream_tags, gst_tag_list_unref);
    /* Tags from upstream outlive the reset and have to be sent again for the new stream; without
       them there is nothing to send yet. */
    self->tags_changed = self->upstream_tags != NULL;
    self->task_flow = GST_FLOW_OK;
    g_mutex_unlock(&self->lock);
}

/* Takes over the group id of the upstream stream-start, so that streams of one source stay
   grouped, and makes a new one where upstream has none. */
static void push_stream_start(GstAudiodecApe* self) {
    gchar* id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT_CAST(self), NULL);
    GstEvent* event = gst_event_new_stream_start(id);
    g_free(id);
    GstEvent* upstream = gst_pad_get_sticky_event(self->sinkpad, GST_EVENT_STREAM_START, 0);
    guint group = 0;
    if (upstream == NULL || !gst_event_parse_group_id(upstream, &group)) {
        group = gst_util_group_id_next();
    }
    if (upstream != NULL) {
        gst_event_unref(upstream);
    }
    gst_event_set_group_id(event, group);
    gst_pad_push_event(self->srcpad, event);
}

/* Posts one error for a failed open and returns the flow to stop with. The input is judged before
   the decoder's code, because a decoder starved of bytes reports a failure that would hide the
   real cause. */
static GstFlowReturn fail_open(GstAudiodecApe* self, const ApeInputFailure* failure) {
    const int error = failure->error;
    /* Flushing is a normal interruption, by a seek or a shutdown, so nothing is posted. */
    if (self->input_flow == GST_FLOW_FLUSHING) {
        return GST_FLOW_FLUSHING;
    }
    /* Only results below EOS, such as ERROR, count as a failed input here; a stream that simply
       ended too early is judged by the decoder's code further down. */
    if (self->input_flow < GST_FLOW_EOS) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not read the APE stream."),
                          ("upstream: %s", gst_flow_get_name(self->input_flow)));
    } else if (failure->format != AUDIODEC_FORMAT_NONE) {
        GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("The stream is not an APE file."),
                          ("it holds %s, which this element does not decode", failure->text));
    } else if (error == AUDIODEC_E_FORMAT) {
        GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("The stream is not an APE file."),
                          ("%s (%d)", failure->text, error));
    } else if (error == AUDIODEC_E_UNSUPPORTED) {
        GST_ELEMENT_ERROR(self, STREAM, CODEC_NOT_FOUND,
                          ("This APE file's version or sample layout is not supported."),
                          ("%s (%d)", failure->text, error));
    } else {
        GST_ELEMENT_ERROR(self, STREAM, DECODE,
                          ("The APE file cannot be opened: %s.", failure->text),
                          ("error %d", error));
    }
    self->error_posted = TRUE;
    return GST_FLOW_ERROR;
}

/* Replaces any input already open, so the same function serves the first open and a reopening in
   another sample format. `input` stays NULL when it fails. */
static GstFlowReturn open_input(GstAudiodecApe* self, int sample_format) {
    ApeInputClose(self->input);
    self->input = NULL;
    self->input_flow = GST_FLOW_OK;
    gsize bytes = 0;
    guint8* first = gst_audiodec_ape_first_bytes(self, &bytes);
    if (self->input_flow != GST_FLOW_OK) {
        g_free(first);
        const ApeInputFailure unread = {AUDIODEC_E_IO, "", AUDIODEC_FORMAT_NONE};
        return fail_open(self, &unread);
    }
    GST_OBJECT_LOCK(self);
    const int threads = self->threads;
    GST_OBJECT_UNLOCK(self);
    ApeInputFailure failure;
    /* Pull mode and push mode differ only in the callbacks; the decoding above them is the same. */
    const AudiodecIo* io = self->pull_mode ? &gst_audiodec_ape_pull_io : &gst_audiodec_ape_push_io;
    ApeInput* input = ApeInputOpen(io, self, first, bytes, sample_format, threads, &failure);
    g_free(first);
    if (input == NULL) {
        return fail_open(self, &failure);
    }
    GST_OBJECT_LOCK(self);
    self->input = input;
    self->info = *ApeInputGetInfo(input);
    GST_OBJECT_UNLOCK(self);
    return GST_FLOW_OK;
}

/* The stream's own format unless downstream asks for 32-bit samples first; where downstream
 * refuses what was chosen, the other forms. A pulled stream, opened as the element started, is
 * opened again for another form; a pushed one is read once, and opened here. */
static GstFlowReturn negotiate(GstAudiodecApe* self) {
    static const int fallbacks[] = {AUDIODEC_SAMPLE_S32, AUDIODEC_SAMPLE_F32};
    const int preferred = gst_audiodec_ape_preferred_format(self);
    GstFlowReturn flow = GST_FLOW_OK;
    /* A stream already open in the preferred form is used as it is, which spares a second open. */
    if (self->input == NULL || self->info.sample_format != preferred) {
        flow = open_input(self, preferred);
    }
    for (guint next = 0; flow == GST_FLOW_OK; ++next) {
        GstAudioInfo audio;
        GstCaps* caps = gst_audiodec_ape_caps(self, &self->info, &audio);
        if (caps == NULL) {
            GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The APE file's sample layout has no caps."),
                              ("%d channels of %d bits at %d Hz", self->info.channels,
                               self->info.bits_per_sample, self->info.sample_rate));
            self->error_posted = TRUE;
            return GST_FLOW_ERROR;
        }
        /* An element that plugs the pad in (decodebin) links it once it has its caps. */
        const gboolean linked = gst_pad_is_linked(self->srcpad);
        /* An unlinked pad has nobody to refuse the caps, so it counts as accepted and the result
           of setting them is ignored. A linked one must both accept the query and take the caps. */
        const gboolean accepted = (!linked || gst_pad_peer_query_accept_caps(self->srcpad, caps)) &&
                                  (gst_pad_set_caps(self->srcpad, caps) || !linked);
        gst_caps_unref(caps);
        if (accepted) {
            GST_OBJECT_LOCK(self);
            self->audio = audio;
            GST_OBJECT_UNLOCK(self);
            return GST_FLOW_OK;
        }
        /* Skips the form just refused. If S32 was preferred, `next` goes from 0 to 1 and F32 is
           opened; if that is refused too, `next` reaches 2 and the negotiation fails. */
        while (next < G_N_ELEMENTS(fallbacks) && fallbacks[next] == self->info.sample_format) {
            ++next;
        }
        if (!self->pull_mode || next >= G_N_ELEMENTS(fallbacks)) {
            return GST_FLOW_NOT_NEGOTIATED;
        }
        flow = open_input(self, fallbacks[next]);
    }
    return flow;
}

/* Opens in the stream's own format, and negotiate opens again if downstream prefers another. On
   failure the error is already posted. */
gboolean gst_audiodec_ape_open_pulled(GstAudiodecApe* self) {
    return open_input(self, AUDIODEC_SAMPLE_DEFAULT) == GST_FLOW_OK;
}

static GstFlowReturn start_stream(GstAudiodecApe* self) {
    /* Sent before the pad is added: the event is sticky, so the pad keeps it for whatever links
       later. */
    push_stream_start(self);
    if (!self->src_added) {
        /* Whatever links the pad does so here, on this thread, before any data flows. */
        self->src_added = TRUE;
        gst_element_add_pad(GST_ELEMENT_CAST(self), self->srcpad);
        gst_element_no_more_pads(GST_ELEMENT_CAST(self));
    }
    const GstFlowReturn flow = negotiate(self);
    if (flow != GST_FLOW_OK) {
        return flow;
    }
    /* A negative total counts as 0, which also keeps the start below at frame 0. */
    const gint64 total = MAX(self->info.total_frames, 0);
    GST_OBJECT_LOCK(self);
    self->opened = TRUE;
    self->segment.duration = gst_audiodec_ape_frame_time(self, total);
    /* A seek that came before the stream opened starts it where it asked. */
    const gint64 start = MIN(gst_audiodec_ape_time_frame(self, self->segment.position), total);
    GST_OBJECT_UNLOCK(self);
    /* At 0 the freshly opened decoder already stands where it should, so an input that cannot seek
       is not asked to. */
    if (start > 0) {
        const gint64 sought = ApeInputSeek(self->input, start);
        if (sought < 0) {
            GST_ELEMENT_ERROR(self, STREAM, DECODE, ("Could not seek in the APE file."),
                              ("%s", ApeInputGetErrorMessage(self->input)));
            self->error_posted = TRUE;
            return GST_FLOW_ERROR;
        }
        GST_OBJECT_LOCK(self);
        self->next_frame = sought;
        GST_OBJECT_UNLOCK(self);
    }
    gst_audiodec_ape_make_tags(self);
    return GST_FLOW_OK;
}

static void push_tags(GstAudiodecApe* self) {
    g_mutex_lock(&self->lock);
    if (!self->tags_changed) {
        g_mutex_unlock(&self->lock);
        return;
    }
    /* Cleared under the same lock that guards the lists, so a change made after this point sets it
       again and is sent on the next pass. */
    self->tags_changed = FALSE;
    GstTagList* global =
        self->file_tags != NULL ? gst_tag_list_copy(self->file_tags) : gst_tag_list_new_empty();
    /* The fields read from the file win over those an element before this one found. */
    if (self->upstream_tags != NULL) {
        /* Works on a copy, as file_tags is kept and may be merged again when upstream sends other
           tags. */
        gst_tag_list_insert(global, self->upstream_tags, GST_TAG_MERGE_KEEP);
    }
    gst_tag_list_set_scope(global, GST_TAG_SCOPE_GLOBAL);
    GstTagList* stream = self->stream_tags != NULL ? gst_tag_list_ref(self->stream_tags) : NULL;
    g_mutex_unlock(&self->lock);
    /* Pushed after unlocking, because an event runs downstream code on this thread, which could
       come back for the lock. */
    gst_pad_push_event(self->srcpad, gst_event_new_tag(global));
    if (stream != NULL) {
        gst_pad_push_event(self->srcpad, gst_event_new_tag(stream));
    }
}

/* A failing input ends the stream at once instead of letting the decoder fill the rest. */
static GstFlowReturn input_failed(GstAudiodecApe* self) {
    if (self->input_flow == GST_FLOW_FLUSHING) {
        return GST_FLOW_FLUSHING;
    }
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Could not read the APE stream."),
                      ("upstream: %s", gst_flow_get_name(self->input_flow)));
    self->error_posted = TRUE;
    return GST_FLOW_ERROR;
}

/* One warning for each damaged frame, as the library names it, once its fill is delivered (or,
 * for frames missing at the end, once the end is reached). */
static void warn_damage(GstAudiodecApe* self, gint64 delivered) {
    gint64 damaged = 0;
    const char* damage = ApeInputNewDamage(self->input, &damaged);
    if (damage == NULL) {
        return;
    }
    GST_ELEMENT_WARNING(
        self, STREAM, DECODE, ("%s: it is played as silence.", damage),
        ("%" G_GINT64_FORMAT " sample frames of silence in all, up to sample %" G_GINT64_FORMAT,
         damaged, self->next_frame + delivered));
}

/* Decodes and pushes one buffer. Returns EOS at the end of the stream or at the segment's stop,
   and otherwise the result of the push or of the failure. */
static GstFlowReturn push_chunk(GstAudiodecApe* self) {
    gint64 frames = CHUNK_FRAMES;
    /* Ends exactly at the stop: with a stop of 1 s at 44100 Hz and next_frame at 40960, only 3140
       frames are asked for, and the pass after that finds 0 left and returns EOS. */
    if (GST_CLOCK_TIME_IS_VALID(self->segment.stop)) {
        frames =
            MIN(frames, gst_audiodec_ape_time_frame(self, self->segment.stop) - self->next_frame);
        if (frames <= 0) {
            return GST_FLOW_EOS;
        }
    }
    const gsize frame_bytes = (gsize)GST_AUDIO_INFO_BPF(&self->audio);
    GstBuffer* buffer = gst_buffer_new_allocate(NULL, (gsize)frames * frame_bytes, NULL);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    self->input_flow = GST_FLOW_OK;
    const gint64 got = ApeInputRead(self->input, map.data, frames);
    gst_buffer_unmap(buffer, &map);
    /* The input's state comes before the decoder's count: even when frames were delivered, they
       are dropped if the input failed, as they may be filler for bytes that never came. */
    if (self->input_flow != GST_FLOW_OK || got <= 0) {
        gst_buffer_unref(buffer);
        if (self->input_flow != GST_FLOW_OK) {
            return input_failed(self);
        }
        if (got == 0) {
            warn_damage(self, 0);
            /* A pushed stream's end tag is read once its end is. */
            if (ApeInputFileTagCount(self->input) != self->file_fields) {
                gst_audiodec_ape_make_tags(self);
                push_tags(self);
            }
            return GST_FLOW_EOS;
        }
        GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The APE stream cannot be decoded."),
                          ("%s", ApeInputGetErrorMessage(self->input)));
        self->error_posted = TRUE;
        return GST_FLOW_ERROR;
    }
    /* Called before next_frame moves, since the warning adds the delivered frames to it. */
    warn_damage(self, got);
    /* A short read leaves the rest of the buffer unwritten, so it is cut to what came: 1000 frames
       of 16-bit stereo keep 4000 bytes. */
    gst_buffer_resize(buffer, 0, (gssize)((gsize)got * frame_bytes));
    if (self->reorder) {
        gst_audio_buffer_reorder_channels(buffer, GST_AUDIO_INFO_FORMAT(&self->audio),
                                          self->audio.channels, self->wave_order,
                                          self->audio.position);
    }
    const gint64 first = self->next_frame;
    GST_BUFFER_PTS(buffer) = gst_audiodec_ape_frame_time(self, first);
    /* The difference of two frame times rather than the length converted by itself, so each buffer
       ends where the next begins. At 44100 Hz the first 4096 frames last 92879818 ns and the next
       92879819, and rounding does not add up. */
    GST_BUFFER_DURATION(buffer) =
        gst_audiodec_ape_frame_time(self, first + got) - GST_BUFFER_PTS(buffer);
    GST_BUFFER_OFFSET(buffer) = (guint64)first;
    GST_BUFFER_OFFSET_END(buffer) = (guint64)(first + got);
    if (self->discont) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        self->discont = FALSE;
    }
    /* Updated before the push, which takes over the buffer and may block; a position read
       meanwhile already includes it. */
    GST_OBJECT_LOCK(self);
    self->next_frame = first + got;
    self->segment.position = gst_audiodec_ape_frame_time(self, self->next_frame);
    GST_OBJECT_UNLOCK(self);
    return gst_pad_push(self->srcpad, buffer);
}

/* Tells downstream that playback reached its end. The messages and events carry the element's
   seqnum, by which they can be matched to the seek that began the segment. */
static void end_of_segment(GstAudiodecApe* self) {
    if ((self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) == 0) {
        GstEvent* eos = gst_event_new_eos();
        gst_event_set_seqnum(eos, self->seqnum);
        gst_pad_push_event(self->srcpad, eos);
        return;
    }
    /* A segment seek ends in SEGMENT_DONE, where the application may seek again at once. */
    const gint64 stop = GST_CLOCK_TIME_IS_VALID(self->segment.stop)
                            ? (gint64)self->segment.stop
                            : (gint64)self->segment.position;
    /* The position stands in for a missing stop time. The message is for the application, the
       event below for the elements downstream. */
    GstMessage* message =
        gst_message_new_segment_done(GST_OBJECT_CAST(self), GST_FORMAT_TIME, stop);
    gst_message_set_seqnum(message, self->seqnum);
    gst_element_post_message(GST_ELEMENT_CAST(self), message);
    GstEvent* done = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
    gst_event_set_seqnum(done, self->seqnum);
    gst_pad_push_event(self->srcpad, done);
}

/* Ends the looping and reports why. The pause takes effect once the loop function returns, so the
   events below still go out from this pass. */
static void pause_task(GstAudiodecApe* self, GstFlowReturn flow) {
    GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(flow));
    gst_pad_pause_task(self->srcpad);
    g_mutex_lock(&self->lock);
    /* The result is stored and signalled under the lock, so a thread waiting on `cond` cannot miss
       it. */
    self->task_flow = flow;
    g_cond_broadcast(&self->cond);
    g_mutex_unlock(&self->lock);
    if (flow == GST_FLOW_EOS) {
        /* FLUSHING matches neither branch and stops silently, since whatever flushed the pad also
           decides what comes next. */
        end_of_segment(self);
    } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
        if (!self->error_posted) {
            GST_ELEMENT_FLOW_ERROR(self, flow);
            self->error_posted = TRUE;
        }
        /* After an error downstream still gets EOS, so that it finishes instead of waiting for
           data. */
        GstEvent* eos = gst_event_new_eos();
        gst_event_set_seqnum(eos, self->seqnum);
        gst_pad_push_event(self->srcpad, eos);
    }
}

/* The task calls this again and again until it is paused; each call does one step and keeps its
   state in the element. */
void gst_audiodec_ape_loop(gpointer element) {
    GstAudiodecApe* self = element;
    GstFlowReturn flow = GST_FLOW_OK;
    if (!self->opened) {
        flow = start_stream(self);
    }
    /* Comes after the start, which sets the caps that must precede a segment and fills in its
       duration. The flag is raised again for a new stream. */
    if (flow == GST_FLOW_OK && self->need_segment) {
        GstEvent* segment = gst_event_new_segment(&self->segment);
        gst_event_set_seqnum(segment, self->seqnum);
        gst_pad_push_event(self->srcpad, segment);
        self->need_segment = FALSE;
    }
    if (flow == GST_FLOW_OK) {
        /* Asked on each pass, so tags that arrive in mid-stream go out before the next buffer;
           without a change it returns at once. */
        push_tags(self);
        flow = push_chunk(self);
    }
    if (flow != GST_FLOW_OK) {
        pause_task(self, flow);
    }
}
