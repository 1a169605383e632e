#pragma once

#include <cstddef>
#include <cstdint>

namespace audiodec {

// Where the streaming encoder writes an APE file: appended front to back, then the header written
// over the room kept for it. A file whose length was not known ahead may also need its frames
// moved (read back and written elsewhere) and its end cut. Each call is true, or false on a
// failure (the output itself knows why).
class ApeOutput {
  public:
    virtual ~ApeOutput() = default;

    virtual bool Append(const uint8_t* bytes, size_t size) = 0;
    // Writing past the end extends the output.
    virtual bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t size) = 0;
    virtual bool ReadAt(uint64_t offset, uint8_t* bytes, size_t size) = 0;
    // Cuts the output to `size` bytes.
    virtual bool Truncate(uint64_t size) = 0;
};

}  // namespace audiodec
