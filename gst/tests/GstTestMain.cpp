// The plugin's suites find it in the build tree, through a registry of their own, so that the
// user's registry is never touched; the gst tools they start inherit both.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/TempDir.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int result = 1;
    {
        audiodec::test::TempDir registry;
        setenv("GST_PLUGIN_PATH", AUDIODEC_GST_PLUGIN_DIR, 1);
        setenv("GST_REGISTRY", registry.File("registry.bin").c_str(), 1);
#ifdef AUDIODEC_GST_PRELOAD
        // A plugin built with the sanitizers loads only where their runtime came first: in the
        // gst tools and GStreamer's plugin scanner, which are not built with them.
        setenv("LD_PRELOAD", AUDIODEC_GST_PRELOAD, 1);
#endif
        gst_init(nullptr, nullptr);
        result = RUN_ALL_TESTS();
    }
    gst_deinit();
    return result;
}
