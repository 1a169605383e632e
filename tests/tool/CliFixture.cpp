/*
 * Runs the command-line tool through the system shell and makes the input files that tests feed
 * it. Audiodec quotes its arguments into one line and passes it to Shell, which redirects both
 * outputs to files in the test's folder and reads them back into an Outcome. The APE makers and
 * RawPcm go through Audiodec themselves, so they need a working encoder and decoder. Runs share
 * the same two output files, so within one fixture they must follow one another.
 */
#include "CliFixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "support/SignalWav.h"
#include "support/fault/FaultInjection.h"

namespace audiodec::test {

std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool HaveTool(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

bool FileExists(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives the same empty list as an empty one.
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Quoted(const std::string& text) {
    return ShellQuote(text);
}

Outcome CliFixture::Audiodec(const std::vector<std::string>& args, const std::string& prefix) {
    // The prefix stays unquoted so that the shell interprets it; it must bring its own trailing
    // space or separator.
    std::string command = prefix + ShellQuote(AUDIODEC_CLI);
    for (const std::string& arg : args) {
        command += " " + ShellQuote(arg);
    }
    return Shell(command + " </dev/null");
}

Outcome CliFixture::Shell(const std::string& line) {
    // Under LeakSanitizer: what libcue loses on a failed parse is not the tool's.
    std::string command =
        "export LSAN_OPTIONS=\"suppressions=" + std::string(AUDIODEC_CLI_LSAN_SUPPRESSIONS) +
        ":print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}\"; { " + line + "; }";
    const std::string out = dir_.File("stdout");
    const std::string err = dir_.File("stderr");
    // Placed after the closing brace, the redirections cover every command of the line, pipelines
    // included.
    command += " >" + ShellQuote(out) + " 2>" + ShellQuote(err);
    // The shell reports a child killed by signal N as status 128 + N.
    const int raw = std::system(command.c_str());
    Outcome run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // For example, 134 becomes signal 6 with status -1, while 128 itself stays a plain status.
    if (run.status > 128) {
        run.signal = run.status - 128;
        run.status = -1;
    }
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
}

std::string CliFixture::Wav(const std::string& name, int rate, int channels, int frames,
                            const Bytes& trailer) {
    std::string path = dir_.File(name);
    WriteFileBytes(path, SynthesizedWav(rate, channels, frames, 1234, trailer));
    return path;
}

std::string CliFixture::Ape(const std::string& name, const std::vector<std::string>& options) {
    // The source stays beside the result: "song.ape" leaves "song.ape.wav", which tests may encode
    // again.
    const std::string wav = Wav(name + ".wav", 44100, 2, 30000);
    std::string ape = dir_.File(name);
    std::vector<std::string> args{"encode", wav, ape};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome run = Audiodec(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return ape;
}

std::string CliFixture::ApeOf(const std::string& name, int frames,
                              const std::vector<std::string>& options, const Bytes& tag) {
    const std::string wav = Wav(name + ".wav", 44100, 2, frames);
    std::string ape = dir_.File(name);
    std::vector<std::string> args{"encode", wav, ape};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome run = Audiodec(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // Appended after encoding, so the encoder never sees the tag.
    if (!tag.empty()) {
        Bytes bytes = ReadFileBytes(ape);
        bytes.insert(bytes.end(), tag.begin(), tag.end());
        WriteFileBytes(ape, bytes);
    }
    return ape;
}

Bytes CliFixture::RawPcm(const std::string& path) {
    const Outcome run = Audiodec({"decode", "-q", "--raw", path, "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    return Bytes(run.out.begin(), run.out.end());
}

Bytes WavData(const Bytes& wav) {
    EXPECT_GE(wav.size(), 44u);
    // 44 bytes is the canonical header: 12 of RIFF, 24 of fmt, 8 of data chunk header.
    return wav.size() >= 44 ? Bytes(wav.begin() + 44, wav.end()) : Bytes{};
}

uint32_t LE32(const Bytes& bytes, size_t at) {
    if (at + 4 > bytes.size()) {
        ADD_FAILURE() << "no 32-bit value at " << at << " in " << bytes.size() << " bytes";
        return 0;
    }
    // Widening before the shift keeps a high byte out of the sign bit; 44 AC 00 00 gives 0xAC44,
    // or 44100.
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

}  // namespace audiodec::test
