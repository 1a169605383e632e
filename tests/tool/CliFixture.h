#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace audiodec::test {

using Bytes = std::vector<uint8_t>;

struct Outcome {
    int status = -1;  // the exit status; -1 when the tool died of a signal
    int signal = 0;
    std::string out;
    std::string err;
};

std::string ReadText(const std::string& path);
bool HaveTool(const char* name);
bool FileExists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

// The audiodec tool run as a user runs it, on files made in the test's own folder.
class CliFixture : public ::testing::Test {
  protected:
    // Runs the tool with the arguments; standard output and error are kept apart. prefix goes
    // in front of the tool on the shell's command line (variables, a ulimit, a cd).
    Outcome Audiodec(const std::vector<std::string>& args, const std::string& prefix = "");

    // Any shell command line, its outputs kept apart like the tool's.
    Outcome Shell(const std::string& command);

    std::string Wav(const std::string& name, int rate, int channels, int frames,
                    const Bytes& trailer = {});
    // An APE file encoded by the tool from a 30000-frame stereo WAV file.
    std::string Ape(const std::string& name, const std::vector<std::string>& options = {});
    // An APE file of frames stereo frames at 44.1 kHz, encoded by the tool with the options,
    // the tag bytes appended (ApeTag of tests/support).
    std::string ApeOf(const std::string& name, int frames, const std::vector<std::string>& options,
                      const Bytes& tag = {});
    // What `decode --raw` writes for the file; a test failure when it fails.
    Bytes RawPcm(const std::string& path);

    TempDir dir_;
};

std::string Quoted(const std::string& text);
// The data chunk of a canonical WAV file the tool wrote.
Bytes WavData(const Bytes& wav);
// The little-endian value at; a test failure (and 0) when the bytes end before it.
uint32_t LE32(const Bytes& bytes, size_t at);

}  // namespace audiodec::test
