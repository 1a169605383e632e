/* The decoder's reads: ranges pulled from upstream, or the bytes upstream pushed. */
#include "AudiodecApe.h"

/* A pull asks for no more at once, whatever the decoder asks for. */
#define PULL_CHUNK_BYTES ((gint64)1 << 20)
/* What is taken ahead of opening: enough for the headers of any ordinary file. */
#define FIRST_BYTES ((gsize)64 << 10)

/* Gathers pieces until the request is filled or the stream ends. On a flow error the bytes already
   copied are still returned and the error stays in input_flow; -1 is returned only when nothing
   was read. */
static gint64 pull_read(void* user, void* buffer, gint64 bytes) {
    GstAudiodecApe* self = user;
    guint8* out = buffer;
    gint64 done = 0;
    while (done < bytes) {
        /* A request for 2.5 MiB becomes pulls of 1 MiB, 1 MiB and 0.5 MiB. */
        const guint want = (guint)MIN(bytes - done, PULL_CHUNK_BYTES);
        GstBuffer* piece = NULL;
        const GstFlowReturn flow = gst_pad_pull_range(self->sinkpad, self->offset, want, &piece);
        if (flow == GST_FLOW_EOS) {
            break;
        }
        if (flow != GST_FLOW_OK) {
            self->input_flow = flow;
            return done > 0 ? done : -1;
        }
        const gsize got = gst_buffer_extract(piece, 0, out + done, want);
        gst_buffer_unref(piece);
        done += (gint64)got;
        /* The offset moves with each piece, so it is right even when a later pull fails. */
        self->offset += got;
        if (got < want) {
            break; /* the end of the stream */
        }
    }
    return done;
}

/* Only moves the offset that the next pull starts from; nothing is requested from upstream except
   the length, for an origin at the end. A failure leaves the offset unchanged. */
static int pull_seek(void* user, int64_t offset, int origin) {
    GstAudiodecApe* self = user;
    gint64 base = 0;
    if (origin == 1) {
        base = (gint64)self->offset;
    } else if (origin == 2) {
        if (!gst_pad_peer_query_duration(self->sinkpad, GST_FORMAT_BYTES, &base) || base < 0) {
            return -1;
        }
    } else if (origin != 0) {
        return -1;
    }
    gint64 target = 0;
    /* Rejects a sum that overflows 64 bits as well as one before the start. The end is not checked
       here. */
    if (__builtin_add_overflow(base, offset, &target) || target < 0) {
        return -1;
    }
    self->offset = (guint64)target;
    return 0;
}

static int64_t pull_tell(void* user) {
    const GstAudiodecApe* self = user;
    return (int64_t)self->offset;
}

/* Blocks until there are bytes, the stream ends or a flush begins. The lock guards the adapter and
   both flags, and the wait sits in a loop because a wakeup does not prove that any of them
   changed. */
static gint64 push_read(void* user, void* buffer, gint64 bytes) {
    GstAudiodecApe* self = user;
    g_mutex_lock(&self->lock);
    while (gst_adapter_available(self->adapter) == 0 && !self->eos && !self->flushing) {
        g_cond_wait(&self->cond, &self->lock);
    }
    /* A flush wins over bytes still held, so the decoder stops at once. */
    if (self->flushing) {
        self->input_flow = GST_FLOW_FLUSHING;
        g_mutex_unlock(&self->lock);
        return -1;
    }
    /* Gives what is there without waiting for the full amount: 4096 asked with 1000 held returns
       1000. Zero held here means the stream ended, which the caller sees as a 0 return. */
    const gsize got = (gsize)MIN((gint64)gst_adapter_available(self->adapter), MAX(bytes, 0));
    if (got > 0) {
        gst_adapter_copy(self->adapter, buffer, 0, got);
        gst_adapter_flush(self->adapter, got);
        g_cond_broadcast(&self->cond); /* room for the chain function */
    }
    g_mutex_unlock(&self->lock);
    return (gint64)got;
}

const AudiodecIo gst_audiodec_ape_pull_io = {pull_read, pull_seek, pull_tell};
/* Pushed bytes are dropped from the adapter once read, so this input offers neither seek nor tell. */
const AudiodecIo gst_audiodec_ape_push_io = {push_read, NULL, NULL};

static guint8* pull_first_bytes(GstAudiodecApe* self, gsize* bytes) {
    GstBuffer* piece = NULL;
    self->offset = 0;
    const GstFlowReturn flow = gst_pad_pull_range(self->sinkpad, 0, FIRST_BYTES, &piece);
    if (flow != GST_FLOW_OK) {
        if (flow != GST_FLOW_EOS) {
            self->input_flow = flow;
        }
        return NULL; /* an empty stream: the decoder says what it is */
    }
    guint8* first = NULL;
    gst_buffer_extract_dup(piece, 0, gst_buffer_get_size(piece), (gpointer*)&first, bytes);
    gst_buffer_unref(piece);
    /* The decoder's next read carries on right after the bytes taken here. */
    self->offset = *bytes;
    return first;
}

static guint8* push_first_bytes(GstAudiodecApe* self, gsize* bytes) {
    g_mutex_lock(&self->lock);
    /* Waits for the full 64 KiB unless the stream ends sooner; a 10 KiB stream yields its 10 KiB
       at the end. */
    while (gst_adapter_available(self->adapter) < FIRST_BYTES && !self->eos && !self->flushing) {
        g_cond_wait(&self->cond, &self->lock);
    }
    guint8* first = NULL;
    if (self->flushing) {
        self->input_flow = GST_FLOW_FLUSHING;
    } else {
        *bytes = MIN(gst_adapter_available(self->adapter), FIRST_BYTES);
        /* Taking removes the bytes from the adapter, so push_read continues behind them without
           repeating any. */
        first = *bytes > 0 ? gst_adapter_take(self->adapter, *bytes) : NULL;
        g_cond_broadcast(&self->cond);
    }
    g_mutex_unlock(&self->lock);
    return first;
}

/* The result is a fresh allocation that the caller releases with g_free. NULL with a length of 0
   means an empty stream or a failure; input_flow tells the two apart. */
guint8* gst_audiodec_ape_first_bytes(GstAudiodecApe* self, gsize* bytes) {
    *bytes = 0;
    return self->pull_mode ? pull_first_bytes(self, bytes) : push_first_bytes(self, bytes);
}
