#pragma once

#include <cstdint>
#include <memory>

#include "ape/decode/CAPEDecompress.h"
#include "ape/info/CAPEInfo.h"
#include "api/SampleFormatSink.h"
#include "io/CCallbackIO.h"
#include "io/TextConversion.h"

// The APE handle: the analysed file, the frame decoder over it and a one-block output buffer.
// The CAPEInfo is owned by the frame decoder once one exists, by the handle until then; `info`
// stays valid for the handle's life either way.
struct ApeDecoder {
    std::unique_ptr<uint8_t[]> blockBuffer;
    // Bytes of one block in the output's sample format.
    int32_t blockSize = 0;
    audiodec::CAPEInfo* info = nullptr;
    std::unique_ptr<audiodec::CAPEInfo> ownedInfo;
    std::unique_ptr<audiodec::CAPEDecompress> decompress;
    bool setupCalled = false;
    // The filter kernels' vector form; the processor's best unless the host forced one.
    audiodec::CpuLevel vectorLevel = audiodec::DetectCpuLevel();
    audiodec::SampleFormat sampleFormat = audiodec::SampleFormat::Default;
    // Worker threads the frame decoder is to decode on (ApeDecoderSetThreads).
    int threads = 0;
    // The host's callbacks when the file comes through them (owned by the CAPEInfo).
    audiodec::CCallbackIO* stream = nullptr;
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
    // Keeps `code` as the latest failure and gives it back.
    int Fail(int code) {
        error = code;
        return code;
    }
};

namespace audiodec {

// The common end of every Setup: the frame decoder over an analysed file and the output buffer.
// infoError is the CAPEInfo's construction result. `stream` is the host's unseekable stream when
// the file comes from one (it then keeps enough history to recover after a damaged frame).
bool FinishApeSetup(ApeDecoder* decoder, std::unique_ptr<CAPEInfo> info, int infoError,
                    CCallbackIO* stream);

}  // namespace audiodec
