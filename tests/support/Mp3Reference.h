#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiodec::test {

// A stretch of libmpg123's output in one format.
struct Mp3Run {
    std::vector<uint8_t> pcm;
    long rate = 0;
    int channels = 0;
};

// libmpg123 decoding on its own, the reference the MP3 results are held to: gapless, resyncing
// without limit, little-endian samples at the stream's own rates, either in the stream's own
// channels or every stream as stereo, as 16-bit integers or 32-bit floats.
class Mp3Reference {
  public:
    Mp3Reference(bool keepChannels, bool asFloat)
        : keepChannels_(keepChannels), asFloat_(asFloat) {}

    // A file that libmpg123 opens and reads itself.
    std::vector<Mp3Run> DecodeFile(const std::string& path) const;
    // Bytes fed to it at once, their size told, as a stream that cannot seek.
    std::vector<Mp3Run> DecodeBytes(const std::vector<uint8_t>& file) const;
    // Every run's PCM in one, in the last run's format (rate 0 when nothing was decoded).
    static Mp3Run Joined(const std::vector<Mp3Run>& runs);

  private:
    bool keepChannels_;
    bool asFloat_;
};

}  // namespace audiodec::test
