#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiodec.h"
#include "input/Formats.h"

namespace audiodec::cli {

// Standard input as a stream for the one decoder's AudiodecOpenIo: the bytes read to recognise
// it, replayed, then the rest of the pipe. Read once, front to back.
class PipeInput {
  public:
    std::vector<uint8_t> head;
    // The callbacks; seek and tell are null: a pipe cannot seek.
    static AudiodecIo Io();
    // Keeps the last `bytes` of what passes from now on (an APE file's tag lies at the end of
    // the pipe).
    // Its memory is taken now, so that no read the library asks for allocates.
    void KeepTail(size_t bytes) {
        tail_.reserve(bytes);
        tailBytes_ = bytes;
    }
    // Reads the rest of the pipe, kept like the rest; false when a read fails.
    bool ReadToEnd();
    // The last bytes the pipe held, at most those asked for; whether they are all it held.
    std::vector<uint8_t> Tail(bool* whole) const;

  private:
    static int64_t Read(void* user, void* buffer, int64_t bytes);
    void Keep(const uint8_t* bytes, size_t size);
    size_t served_ = 0;
    size_t tailBytes_ = 0;
    std::vector<uint8_t> tail_;  // a ring once it holds tailBytes_
    uint64_t passed_ = 0;
};

// An input named on the command line: a file, or standard input ("-").
struct Input {
    std::string name;  // as the user wrote it, for messages
    std::string path;  // what the library opens; empty when it reads the pipe
    Format format = Format::Unknown;
    int64_t fileBytes = 0;
    bool fromPipe = false;              // standard input that is not a file: length unknown
    std::shared_ptr<PipeInput> stream;  // the pipe, for AudiodecOpenIo
};

// Checks and recognises an input. On failure prints the error line and returns the status
// (3 no such file or a folder, 4 not one of the three formats); 0 otherwise.
int OpenInput(const std::string& name, Input* input);

}  // namespace audiodec::cli
