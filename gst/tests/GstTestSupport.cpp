/*
 * Makes the tests' input files, runs command line tools on them and plays pipelines inside the
 * test process. A Media description becomes a WAV file through SignalWav, then an APE file through
 * the encoder in Ape; RawPcm decodes that file to the reference that tests compare with the output
 * of a pipeline. Shell commands share the fixture's folder, and each call overwrites the same
 * stdout and stderr files, so results are read back before returning. In a Pipeline, messages
 * leave the bus once, and Note sorts them into lists that keep growing over the object's life.
 */
#include "GstTestSupport.h"

#include <gst/app/gstappsink.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>

#include "audiodec.h"

namespace audiodec::gsttest {
namespace {

std::string ReadText(const std::string& path) {
    const Bytes bytes = test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Writes the low bytes first and drops the rest, so a negative sample keeps its two's complement
// form: -2 arrives as 0xFFFFFFFE and two bytes of it are FE FF.
void PutLE(Bytes& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A canonical WAV file of a tone per channel with seeded noise, at the media's depth.
Bytes SignalWav(const Media& media, uint32_t seed) {
    WAVEFORMATEX format{};
    WaveFileHeader header{};
    const int frameBytes = media.bits / 8 * media.channels;
    // The header takes the data size as an int, so the media must stay below 2 GiB of samples.
    const auto dataBytes = static_cast<int>(media.frames * frameBytes);
    EXPECT_EQ(FillWaveFormatEx(&format, media.rate, media.bits, media.channels), 0);
    EXPECT_EQ(FillWaveHeader(&header, dataBytes, &format, 0), 0);
    const auto* start = reinterpret_cast<const uint8_t*>(&header);
    Bytes out(start, start + sizeof(header));
    std::mt19937 random(seed);
    // Full scale is 32768 at 16 bits: the tone peaks at 9830 and the noise at 819, so their sum
    // stays under 10650 and never clips.
    const double full = std::ldexp(1.0, media.bits - 1);
    std::uniform_int_distribution<int> noise(-static_cast<int>(full / 40),
                                             static_cast<int>(full / 40));
    for (int64_t i = 0; i < media.frames; ++i) {
        for (int c = 0; c < media.channels; ++c) {
            // Each channel has its own pitch, 210 Hz and then 420 Hz for stereo, so swapped
            // channels would show up in a comparison of bytes.
            const double tone =
                std::sin(2.0 * M_PI * 210.0 * (c + 1) * static_cast<double>(i) / media.rate);
            const int value = static_cast<int>(full * 0.3 * tone) + noise(random);
            // 8-bit WAV samples are unsigned around 128.
            const int stored = media.bits == 8 ? value + 128 : value;
            PutLE(out, static_cast<uint32_t>(stored), media.bits / 8);
        }
    }
    return out;
}

// Takes over the caller's reference to the sample: neither the sample nor its caps may be used
// afterwards without a reference of one's own.
void AppendSample(Bytes& pcm, GstSample* sample) {
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    pcm.insert(pcm.end(), map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
}

}  // namespace

// Within single quotes the shell takes everything literally except the quote itself, which has to
// close the string, stand escaped and open it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string InPipeline(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

bool HaveProgram(const std::string& name) {
    return std::system(("command -v " + Quoted(name) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Describe(const Media& media) {
    return "Level" + std::to_string(media.level) + "_" + std::to_string(media.bits) + "bit_" +
           std::to_string(media.channels) + "ch";
}

const char* NativeFormat(int bits) {
    return bits == 8 ? "U8" : bits == 16 ? "S16LE" : "S24LE";
}

::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& expected) {
    // Where one side is a prefix of the other, the walk stops at the shorter length and still
    // fails: 2 bytes against 3 equal ones differ at byte 2.
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
        ++at;
    }
    if (at == got.size() && at == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << got.size() << " bytes against " << expected.size()
                                         << ", the first difference at byte " << at;
}

Bytes Frames(const Bytes& pcm, int frameBytes, int64_t from, int64_t to) {
    const auto size = static_cast<int64_t>(pcm.size());
    // Clamping happens in bytes: with 10 bytes of 4-byte frames, frames 1 to 5 give bytes 4 to 10,
    // a partial frame included. A start past the end or a reversed range gives nothing; from must
    // not be negative.
    const int64_t begin = std::min(from * frameBytes, size);
    const int64_t end = std::min(std::max(to * frameBytes, begin), size);
    return Bytes(pcm.begin() + begin, pcm.begin() + end);
}

// Rounds down, while TimeFrame rounds up, so a frame survives the way there and back: frame 1 at
// 44100 Hz is 22675 ns, which is 0.99997 frames and comes back as 1.
GstClockTime FrameTime(int64_t frame, int rate) {
    return gst_util_uint64_scale_int(static_cast<guint64>(frame), GST_SECOND, rate);
}

int64_t TimeFrame(GstClockTime time, int rate) {
    return static_cast<int64_t>(gst_util_uint64_scale_int_ceil(time, rate, GST_SECOND));
}

void GstSuite::SetUp() {
    for (const char* program : {"gst-launch-1.0", "gst-discoverer-1.0", "gst-play-1.0"}) {
        if (!HaveProgram(program)) {
            GTEST_SKIP() << program << " is not installed (scripts/setup-debian.sh installs it)";
        }
    }
}

Outcome GstSuite::Shell(const std::string& line) {
    const std::string out = dir_.File("stdout");
    const std::string err = dir_.File("stderr");
    // The braces make the redirections cover the whole line, including every stage of a shell
    // pipeline.
    const std::string command =
        "{ " + line + "; } </dev/null >" + Quoted(out) + " 2>" + Quoted(err);
    const int raw = std::system(command.c_str());
    Outcome run;
    // system returns a wait status rather than an exit code, so it has to be unpacked first.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
}

Outcome GstSuite::Launch(const std::string& pipeline, const std::string& options) {
    // A hang fails the test instead of stalling the suite.
    return Shell("timeout 60 gst-launch-1.0 " + options + " " + pipeline);
}

Outcome GstSuite::Audiodec(const std::vector<std::string>& args) {
    std::string command = Quoted(AUDIODEC_CLI);
    for (const std::string& arg : args) {
        command += " " + Quoted(arg);
    }
    return Shell(command);
}

std::string GstSuite::Ape(const std::string& name, const Media& media,
                          const std::vector<std::string>& tagArgs) {
    const std::string wav = dir_.File(name + ".wav");
    std::string ape = dir_.File(name + ".ape");
    // The seed is the frame count, so the same media gives the same signal each time.
    test::WriteFileBytes(wav, SignalWav(media, static_cast<uint32_t>(media.frames)));
    const Outcome encoded = Audiodec({"encode", "-q", wav, ape, "-c", std::to_string(media.level),
                                      "--blocks-per-frame", std::to_string(media.blocksPerFrame)});
    EXPECT_EQ(encoded.status, 0) << encoded.err;
    if (!tagArgs.empty()) {
        std::vector<std::string> args = {"tag", ape};
        args.insert(args.end(), tagArgs.begin(), tagArgs.end());
        const Outcome tagged = Audiodec(args);
        EXPECT_EQ(tagged.status, 0) << tagged.err;
    }
    return ape;
}

Bytes GstSuite::RawPcm(const std::string& path) {
    const std::string out = dir_.File("reference.pcm");
    // Every call uses this one name, so the old file goes first: a decode that writes nothing must
    // not pass off an earlier reference as its own.
    std::remove(out.c_str());
    const Outcome decoded = Audiodec({"decode", "-q", "--raw", path, out});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    return test::ReadFileBytes(out);
}

// exec replaces the shell with cat, leaving a single process for pclose to wait for. The
// descriptor belongs to this object, which must therefore outlive the pipeline reading from it.
Pipe::Pipe(const std::string& path) : pipe_(popen(("exec cat " + Quoted(path)).c_str(), "r")) {
    if (pipe_ == nullptr) {
        ADD_FAILURE() << "cannot start cat";
    }
}

Pipe::~Pipe() {
    if (pipe_ != nullptr) {
        pclose(pipe_);
    }
}

std::string Pipe::Source() const {
    return "fdsrc fd=" + std::to_string(pipe_ != nullptr ? fileno(pipe_) : -1);
}

Pipeline::Pipeline(const std::string& description) {
    GError* error = nullptr;
    // Parsing can report an error and still return a partial pipeline, so the error decides the
    // failure and pipeline_ may be null or not afterwards.
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        ADD_FAILURE() << description << ": " << error->message;
        g_error_free(error);
    }
}

Pipeline::~Pipeline() {
    if (pipeline_ != nullptr) {
        // Stopping comes first: it ends the streaming threads, and an element must be in the NULL
        // state before its last reference goes.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
    }
    for (GstElement* element : held_) {
        gst_object_unref(element);
    }
    for (GstCaps* one : caps) {
        gst_caps_unref(one);
    }
    if (tags != nullptr) {
        gst_tag_list_unref(tags);
    }
    if (pipeline_ != nullptr) {
        gst_object_unref(pipeline_);
    }
}

GstElement* Pipeline::Element(const char* name) {
    GstElement* element =
        pipeline_ != nullptr ? gst_bin_get_by_name(GST_BIN(pipeline_), name) : nullptr;
    if (element != nullptr) {
        // The lookup returns a new reference, kept here until the destructor, so callers must not
        // unref the element. Asking twice just holds two references.
        held_.push_back(element);
    }
    return element;
}

bool Pipeline::SetState(GstState state) {
    if (pipeline_ == nullptr) {
        return false;
    }
    gst_element_set_state(pipeline_, state);
    // A state change may finish asynchronously, so this waits for it; one still pending after 30
    // seconds counts as failed. NO_PREROLL is the normal answer of a live source.
    const GstStateChangeReturn result =
        gst_element_get_state(pipeline_, nullptr, nullptr, 30 * GST_SECOND);
    ReadBus();
    return result == GST_STATE_CHANGE_SUCCESS || result == GST_STATE_CHANGE_NO_PREROLL;
}

// Takes over the message and releases it at the end.
void Pipeline::Note(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    const std::string source = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
            gst_message_parse_error(message, &error, &debug);
            errors.push_back(source + ": " + error->message);
            break;
        case GST_MESSAGE_WARNING:
            gst_message_parse_warning(message, &error, &debug);
            // The prefix matches the element's default name, so warnings from an element renamed
            // in the description, such as name=dec, are not collected.
            if (source.rfind("audiodec", 0) == 0) {
                warnings.emplace_back(error->message);
            }
            break;
        case GST_MESSAGE_TAG: {
            GstTagList* list = nullptr;
            gst_message_parse_tag(message, &list);
            if (tags == nullptr) {
                tags = gst_tag_list_new_empty();
            }
            // Appending keeps earlier values: a tag that is sent again gains values instead of
            // being replaced.
            gst_tag_list_insert(tags, list, GST_TAG_MERGE_APPEND);
            gst_tag_list_unref(list);
            break;
        }
        case GST_MESSAGE_SEGMENT_DONE:
            ++segmentsDone;
            break;
        case GST_MESSAGE_EOS:
            eos = true;
            break;
        default:
            break;
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    g_free(debug);
    gst_message_unref(message);
}

void Pipeline::ReadBus() {
    GstBus* bus = gst_element_get_bus(pipeline_);
    while (GstMessage* message = gst_bus_pop(bus)) {
        Note(message);
    }
    gst_object_unref(bus);
}

bool Pipeline::PlayUntilError() {
    if (pipeline_ == nullptr) {
        return false;
    }
    // The result can be ignored because a failed start posts its error on the bus, where the loop
    // finds it.
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (errors.empty() && std::chrono::steady_clock::now() < deadline) {
        // Short waits let the loop check its deadline even when the bus stays silent.
        if (GstMessage* message = gst_bus_timed_pop(bus, 100 * GST_MSECOND)) {
            Note(message);
        }
    }
    gst_object_unref(bus);
    return !errors.empty();
}

Bytes Pipeline::PlayOn() {
    Bytes pcm;
    // Counted before the bus is read again: the segment may be played out by then.
    const int segmentsBefore = segmentsDone;
    GstElement* sink = Element("sink");
    if (sink == nullptr || !SetState(GST_STATE_PLAYING)) {
        ADD_FAILURE() << "the pipeline does not play";
        return pcm;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // Null means either that nothing came within 20 ms or that the stream ended; the checks
        // below tell which.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_MSECOND);
        if (sample != nullptr) {
            GstCaps* sampleCaps = gst_sample_get_caps(sample);
            // Only the latest caps are compared, so a change from A to B and back to A gives three
            // entries. The list needs its own reference, as AppendSample releases the sample.
            if (caps.empty() || !gst_caps_is_equal(caps.back(), sampleCaps)) {
                caps.push_back(gst_caps_ref(sampleCaps));
            }
            AppendSample(pcm, sample);
            continue;
        }
        ReadBus();
        // A segment's end is posted after its last buffer reached the sink.
        if (gst_app_sink_is_eos(GST_APP_SINK(sink)) || !errors.empty() ||
            segmentsDone > segmentsBefore) {
            // Samples may have arrived between the pull that timed out and the reading of the bus,
            // so the queue is emptied without waiting before the loop ends.
            while ((sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0)) != nullptr) {
                AppendSample(pcm, sample);
            }
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no end of stream within a minute";
            break;
        }
    }
    ReadBus();
    if (gst_app_sink_is_eos(GST_APP_SINK(sink)) && !eos) {
        // The pipeline posts EOS once every sink has it.
        GstBus* bus = gst_element_get_bus(pipeline_);
        // Messages of other types that are queued ahead of the awaited one are discarded here,
        // which is why the bus is read into the lists just before.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message != nullptr) {
            Note(message);
        }
        gst_object_unref(bus);
    }
    return pcm;
}

GstSample* Pipeline::PrerollSample() {
    // The caller owns the returned sample and must unref it; null means that none came within ten
    // seconds, the stream ended or there is no sink.
    GstElement* sink = Element("sink");
    return sink != nullptr ? gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), 10 * GST_SECOND)
                           : nullptr;
}

}  // namespace audiodec::gsttest
