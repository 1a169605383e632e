#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace audiodec::gsttest {

using Bytes = std::vector<uint8_t>;

struct Outcome {
    int status = -1;  // the exit status; -1 when killed by a signal
    std::string out;
    std::string err;
};

std::string Quoted(const std::string& text);
// A value quoted for a pipeline description given to gst_parse_launch.
std::string InPipeline(const std::string& text);
bool HaveProgram(const std::string& name);

// What a test file holds: the project's encoder makes it from a tone with noise.
struct Media {
    int level = 2000;
    int bits = 16;
    int channels = 2;
    int rate = 44100;
    int64_t frames = 30000;
    int blocksPerFrame = 8192;
};
// "Level2000_16bit_2ch", for test names.
std::string Describe(const Media& media);
const char* NativeFormat(int bits);

// Equal bytes, or where they first differ.
::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& expected);
// Bytes [from, to) of a sample frame sequence, clamped to what there is.
Bytes Frames(const Bytes& pcm, int frameBytes, int64_t from, int64_t to);

// The sample frame's time, as the element stamps it, and the first frame at or after a time.
GstClockTime FrameTime(int64_t frame, int rate);
int64_t TimeFrame(GstClockTime time, int rate);

// Tests that run the gst tools and the audiodec tool in a folder of their own.
class GstSuite : public ::testing::Test {
  protected:
    void SetUp() override;

    // Any shell command line; standard input is /dev/null unless the line redirects it.
    Outcome Shell(const std::string& line);
    // gst-launch-1.0 with the arguments (a pipeline), bounded in time.
    Outcome Launch(const std::string& pipeline, const std::string& options = "-q");
    Outcome Audiodec(const std::vector<std::string>& args);
    // An APE file of the media, with the `audiodec tag` arguments applied when given.
    std::string Ape(const std::string& name, const Media& media,
                    const std::vector<std::string>& tagArgs = {});
    // What `audiodec decode --raw` writes for the file.
    Bytes RawPcm(const std::string& path);
    std::string File(const std::string& name) const { return dir_.File(name); }

    test::TempDir dir_;
};

// A file's bytes through a pipe (`cat`), for fdsrc: an input that can only push.
class Pipe {
  public:
    explicit Pipe(const std::string& path);
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // "fdsrc fd=N"
    std::string Source() const;

  private:
    FILE* pipe_ = nullptr;
};

// A pipeline run in this process; an appsink named "sink" ends it where samples are pulled.
class Pipeline {
  public:
    explicit Pipeline(const std::string& description);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    GstElement* Get() const { return pipeline_; }
    GstElement* Element(const char* name);
    // Waits for the state to be reached; false (and the bus read) on failure.
    bool SetState(GstState state);
    // Plays on from where the pipeline stands until EOS or SEGMENT_DONE, pulling every sample.
    Bytes PlayOn();
    // The sample a paused pipeline prerolled on.
    GstSample* PrerollSample();
    // Reads what the bus holds into the lists below.
    void ReadBus();
    // Starts playing and reads the bus until an error comes: false when none came in a minute.
    bool PlayUntilError();

    std::vector<std::string> errors;    // "element: text"
    std::vector<std::string> warnings;  // the texts of the element named audiodec
    int segmentsDone = 0;
    bool eos = false;
    GstTagList* tags = nullptr;  // every tag message merged
    std::vector<GstCaps*> caps;  // of the samples pulled, each change of them once

  private:
    void Note(GstMessage* message);

    GstElement* pipeline_ = nullptr;
    std::vector<GstElement*> held_;
};

}  // namespace audiodec::gsttest
