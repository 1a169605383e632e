#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "ape/format/PcmFormat.h"
#include "ape/info/APEStreamInfo.h"
#include "engine/ErrorCode.h"
#include "io/CIO.h"

struct CAPETagStore;

namespace audiodec {

// An opened, analysed APE file: owns the file, the stream information and the tag store. The
// library reaches the facts through the typed accessors; the numbered queries are built on them.
// Used by one thread at a time.
class CAPEInfo {
  public:
    // error: 0, or ERR_BAD_INPUT_FILE when the file cannot be opened or analysed (Cause() then
    // says why). A non-null givenTag is taken over instead of reading the file's own tag (and
    // destroyed if the construction fails). A path beginning with "http://" or "m01p://" reads
    // its tag lazily.
    CAPEInfo(int* error, const char16_t* path, CAPETagStore* givenTag = nullptr);
    // The same over a file that is already open (an in-memory file, a host's stream); takes it
    // over. A null io gives ERR_BAD_ARGUMENT. An input that cannot tell its size (a pipe) gets no
    // tag store: its end is never reached by seeking.
    CAPEInfo(int* error, std::unique_ptr<CIO> io, bool readTagNow = true);

    // Whether a file of this name reads its tag on first use instead of at once: a stream whose
    // tag lies at the far end of a slow source.
    static bool ReadsTagLazily(const char16_t* path);
    static bool ReadsTagLazily(const char* utf8Path);
    virtual ~CAPEInfo();

    CAPEInfo(const CAPEInfo&) = delete;
    CAPEInfo& operator=(const CAPEInfo&) = delete;

    // True once the file has been analysed (and not released).
    bool Ready() const { return streamInfoReady_; }
    // Why the construction failed: ERR_NOT_FOUND, ERR_ACCESS or ERR_READ_FAILED when the file
    // could not be opened, ERR_BAD_INPUT_FILE when it holds no APE stream, ERR_DAMAGED when its
    // header contradicts itself or the file, ERR_OUT_OF_MEMORY; 0 otherwise.
    ErrorCode Cause() const { return cause_; }
    // The analysed values; all zero when not Ready.
    const APEStreamInfo& Facts() const { return streamInfo_; }
    PcmFormat Format() const;
    CIO* IO() const { return io_.get(); }
    // The tag store; null when there is none (not Ready, or it could not be made).
    CAPETagStore* Tag() const { return tagStore_.get(); }

    // Per frame (0 is the first); 0 for a frame outside the file unless noted.
    // The absolute file offset of the frame's first byte.
    int64_t FrameOffset(int64_t frame) const;
    // Bytes of the frame; -1 outside the file, and for the last frame of an input that cannot
    // tell its size.
    int64_t FrameBytes(int64_t frame);
    // Blocks of the frame; -1 outside the file.
    int32_t FrameBlocks(int64_t frame) const;
    int32_t FrameKbps(int64_t frame);
    // The bit at which the frame starts in its first word (files up to version 3800).
    int32_t FrameBitOffset(int64_t frame) const;

    // The WAV header the file stores, or the canonical one made for it: 0, or -1 when capacity
    // is too small or the destination is missing.
    int CopyWavHeader(uint8_t* destination, int64_t capacity) const;
    // The bytes the WAV file had after its data, read from the file now, behind the tags the file
    // has now (another process may have changed them since it was opened): 0 (also when there
    // are none), or -1 when capacity is too small, the destination is missing, or the file does
    // not hold them (an input that cannot seek never does).
    int CopyWavTrailer(uint8_t* destination, int64_t capacity);

    // The value of a numeric query (the ids 1000 to 1029 that carry no address); nothing for
    // any other id or when not Ready. 64-bit values are clamped into the 32-bit result.
    std::optional<int32_t> Value(int id, int64_t frame = 0);
    // The classic query interface over all of the above: param1 is a frame index or a
    // destination address, param2 a destination capacity in bytes. Ids 1027, 1030 and 3000
    // return an object's address; every other result is a 32-bit value.
    intptr_t QueryInfo(int id, intptr_t param1 = 0, intptr_t param2 = 0);
    // 0 once the file has been analysed.
    int EnsureStreamInfo();
    // Closes the file and drops the analysis and the tag store; queries then answer -1 (null
    // for the object ids). Always 0.
    int ReleaseFile();

  private:
    void Analyse(std::unique_ptr<CIO> io, bool readTagNow, std::unique_ptr<CAPETagStore> given,
                 int* error);
    void AttachTagStore(bool readNow);
    // Where the frames and the WAV trailer end now (the tags begin there).
    int64_t AudioEnd();
    bool FrameInRange(int64_t frame) const;

    bool streamInfoReady_ = false;
    ErrorCode cause_ = ERR_SUCCESS;
    std::unique_ptr<CIO> io_;
    std::unique_ptr<CAPETagStore> tagStore_;
    APEStreamInfo streamInfo_;
};

}  // namespace audiodec
