#pragma once

#include <cstdint>
#include <memory>

#include "ape/decode/CAPEDecompress.h"
#include "ape/info/CAPEInfo.h"
#include "io/TextConversion.h"

// The APE handle: the analysed file, the frame decoder over it and a one-block output buffer.
// The CAPEInfo is owned by the frame decoder once one exists, by the handle until then; `info`
// stays valid for the handle's life either way.
struct ApeDecoder {
    std::unique_ptr<uint8_t[]> blockBuffer;
    int32_t blockSize = 0;
    audiodec::CAPEInfo* info = nullptr;
    std::unique_ptr<audiodec::CAPEInfo> ownedInfo;
    std::unique_ptr<audiodec::CAPEDecompress> decompress;
    bool setupCalled = false;
    // The filter kernels' vector form; the processor's best unless the host forced one.
    audiodec::CpuLevel vectorLevel = audiodec::DetectCpuLevel();
    // Set when the frame decoder could not be initialised; every later decode fails.
    bool broken = false;
    // The code page of the file's version-1 APE or ID3v1 tag (ApeDecoderSetCodePage).
    audiodec::CodePageName codePage;

    // Ready to decode: Setup succeeded.
    bool Ready() const { return decompress != nullptr && blockBuffer != nullptr; }
};
