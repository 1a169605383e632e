// Runs a fuzz target's entry over files and folders of inputs, outside libFuzzer, so that kept
// crashing inputs are regression tests in every build.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined by the fuzz target linked into the program, so each target gets its own replay binary.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Returns 1 only for a file that cannot be opened. A crash in the target ends the whole process,
// so the path is printed before the run and the last one named is the culprit.
int RunFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::fprintf(stderr, "running %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int failures = 0;
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            // Folders are searched to any depth, and entries other than regular files are not
            // counted.
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    failures += RunFile(entry.path());
                    ++inputs;
                }
            }
        } else {
            failures += RunFile(path);
            ++inputs;
        }
    }
    std::fprintf(stderr, "%d inputs ran without a fault\n", inputs - failures);
    // A run without inputs fails too, so an empty folder cannot pass as a successful regression
    // test.
    return failures == 0 && inputs > 0 ? 0 : 1;
}
