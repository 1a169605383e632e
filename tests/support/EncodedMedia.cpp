/*
 * Makes MP3 and Ogg files by writing a synthesized WAV into the test's folder and running the lame
 * or oggenc command on it through the shell.
 */
#include "support/EncodedMedia.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/SignalWav.h"

namespace audiodec::test {

namespace {

bool HaveCommand(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// EXPECT_EQ does not stop the test, so the caller still gets false and returns an empty path.
bool Run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

}  // namespace

bool HaveLame() {
    return HaveCommand("lame");
}

bool HaveOggenc() {
    return HaveCommand("oggenc");
}

// The options go to the shell unquoted, so one string can carry several. The paths stand in single
// quotes and must not contain one.
std::string MakeMp3(const TempDir& dir, const std::string& name, int rate, int channels, int frames,
                    const std::string& lameOptions) {
    const std::string wav = dir.File(name + ".wav");
    const std::string mp3 = dir.File(name + ".mp3");
    WriteFileBytes(wav, SynthesizedWav(rate, channels, frames, static_cast<uint32_t>(frames)));
    return Run("lame --quiet " + lameOptions + " '" + wav + "' '" + mp3 + "'") ? mp3 : "";
}

std::string MakeOgg(const TempDir& dir, const std::string& name, int rate, int channels, int frames,
                    int quality, int serial) {
    // MakeMp3 uses the same WAV path for the same name, so names should differ within one folder.
    const std::string wav = dir.File(name + ".wav");
    const std::string ogg = dir.File(name + ".ogg");
    WriteFileBytes(wav, SynthesizedWav(rate, channels, frames, static_cast<uint32_t>(serial)));
    return Run("oggenc -Q -q " + std::to_string(quality) + " --serial " + std::to_string(serial) +
               " -o '" + ogg + "' '" + wav + "'")
               ? ogg
               : "";
}

}  // namespace audiodec::test
