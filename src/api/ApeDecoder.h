#pragma once

#include <cstdint>
#include <memory>

#include "ape/decode/CAPEDecompress.h"
#include "ape/info/CAPEInfo.h"
#include "audiodec.h"
#include "engine/SampleFormat.h"
#include "io/ByteSource.h"
#include "io/HistorySource.h"
#include "io/TextConversion.h"

// The APE handle: the frame decoder over the analysed file and a one-block output buffer, with
// the choices made before Setup and the handle's sticky error. `info` is the frame decoder's
// CAPEInfo once Setup succeeded.
struct ApeDecoder {
    std::unique_ptr<uint8_t[]> blockBuffer;
    // Bytes of one block in the output's sample format.
    int32_t blockSize = 0;
    audiodec::CAPEInfo* info = nullptr;
    std::unique_ptr<audiodec::CAPEDecompress> decompress;
    bool setupCalled = false;
    // The filter kernels' vector form; the processor's best unless the host forced one.
    audiodec::CpuLevel vectorLevel = audiodec::DetectCpuLevel();
    audiodec::SampleFormat sampleFormat = audiodec::SampleFormat::Default;
    // Worker threads the frame decoder is to decode on (ApeDecoderSetThreads).
    int threads = 0;
    // The input when it is a stream read front to back (owned by the CAPEInfo's file).
    audiodec::HistorySource* stream = nullptr;
    // The host's input when the file comes through its callbacks (owned by the CAPEInfo's file).
    audiodec::ByteSource* hostInput = nullptr;
    // False for a host's stream without seek and tell: it is read front to back only.
    bool seekable = true;
    // Set when the frame decoder could not be initialised; every later decode fails with
    // brokenError (a public code).
    bool broken = false;
    int brokenError = 0;
    // The latest failure (a public AUDIODEC_E_ code), 0 when there was none.
    int error = 0;
    // The damaged frame the latest report named (a -1 of DecodeBlock, or a Read that delivered
    // its fill); -1 before any.
    int32_t reportedDamage = -1;
    // The code page of the file's version-1 APE or ID3v1 tag (ApeDecoderSetCodePage).
    audiodec::CodePageName codePage;

    // Ready to decode: Setup succeeded.
    bool Ready() const { return decompress != nullptr && blockBuffer != nullptr; }
    // Keeps `code` (public) as the latest failure and gives it back.
    int Fail(int code) noexcept {
        error = code;
        return code;
    }
    // Why reads and seeks go no further: the decoder's failure to start (internal), kept for
    // every later call; gives back its public code.
    int Broken(int internal) noexcept;

    // The choices made before Setup: 0, or a public code.
    int SetSampleFormat(int format);
    int ForceSimd(const char* form);
    int SetThreads(int count);
    int SetCodePage(const char* name);

    // Setup: BeginSetup refuses a second Setup or a null argument; the ways of opening follow;
    // AbandonSetup leaves a failed one with no half-made decoder and a cause.
    bool BeginSetup(const void* argument);
    bool SetupPath(const char16_t* path);
    bool SetupUtf8(const char* path);
    bool SetupMemory(const void* data, size_t bytes);
    bool SetupIo(const AudiodecIo& io, void* user);
    void AbandonSetup() noexcept;

    // The exports' work; their results as the public header gives them.
    int DecodeBlock();
    int Read(void* destination, int frames);
    int SeekFrame(int64_t frame);
    int Seek(int block);
    int Value(int id);
    int FrameValue(int id, int frame);
    int CopyWavHeader(uint8_t* destination, int capacity);
    int CopyWavTrailer(uint8_t* destination, int capacity);
    CAPETagStore* Tag();

  private:
    // 0, or the public code a read or seek returns for a handle that cannot do it.
    int Usable();
    bool SetupSource(std::unique_ptr<audiodec::ByteSource> source, bool fromHost);
};

namespace audiodec {

// The common end of every Setup: the frame decoder over an analysed file and the output buffer.
// infoError is the CAPEInfo's construction result. `stream` is the host's unseekable stream when
// the file comes from one (it then keeps enough history to recover after a damaged frame).
bool FinishApeSetup(ApeDecoder* decoder, std::unique_ptr<CAPEInfo> info, int infoError,
                    HistorySource* stream);

}  // namespace audiodec
