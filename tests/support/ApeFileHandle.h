#pragma once

#include <string>

#include "audiodec.h"
#include "support/DecoderHandle.h"
#include "support/Md5.h"

namespace audiodec::test {

// An APE handle set up on a file by its path, read the way the tag suites read it: the tag, one
// field as text, the PCM from the current position on.
class ApeFileHandle {
  public:
    enum class PathEncoding { Utf16, Utf8 };

    // codePage, when given, is set before Setup.
    explicit ApeFileHandle(const std::string& path, PathEncoding encoding = PathEncoding::Utf16,
                           const char* codePage = nullptr);

    bool Ready() const { return ready_; }
    ApeDecoder* Decoder() const { return handle_.get(); }
    CAPETagStore* Tag() const { return ApeDecoderGetTag(Decoder()); }
    // The field's UTF-8 value; "<none>" when the tag has no such field or its value needs more
    // than 127 bytes.
    std::string Field(const char16_t* name) const;
    // Up to `blocks` blocks (-1: all) from here on, into md5; false when a frame failed its check.
    bool Decode(test::Md5* md5, int blocks = -1) const;
    // The MD5 of the PCM from here on; "damaged" when a frame failed its check.
    std::string PcmMd5() const;

  private:
    ApeHandle handle_;
    bool ready_ = false;
};

}  // namespace audiodec::test
