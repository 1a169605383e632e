/* libgstaudiodec: the audiodecape element. */
#include "AudiodecApe.h"

#define PACKAGE "audiodec"

static gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "audiodecape", GST_RANK_PRIMARY, GST_TYPE_AUDIODEC_APE);
}

/* The macro leaves GStreamer's reserved fields to their zero default. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, audiodec,
                  "APE decoding through libaudiodec", plugin_init, AUDIODEC_GST_VERSION,
                  GST_LICENSE_UNKNOWN, "audiodec", "audiodec")
#pragma GCC diagnostic pop
