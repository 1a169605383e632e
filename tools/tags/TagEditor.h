#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiodec.h"
#include "tags/ApeTagFields.h"

namespace audiodec::cli {

// One APE file's tag, read and edited through the library's tag store; every failure is one
// error line naming the file and its cause, and an exit status.
class TagEditor {
  public:
    // 0, or the status after the error line: 3 for a missing file or a folder, 4 for a file
    // that is not APE, 6 when the library cannot open it.
    int Open(const std::string& path);

    // Every field, in the tag's order.
    std::vector<TagField> Fields() const { return ReadTagFields(tag_); }
    // The field of that name (ASCII case ignored); false when there is none.
    bool Find(const std::string& name, TagField* field) const;

    // Edits in memory; 0, or the status after the error line (6: a read-only field, or a tag
    // that holds no more).
    int SetText(const std::string& name, const std::string& value);
    int SetBinary(const std::string& name, const std::vector<uint8_t>& bytes);
    // A field that is not there is left alone.
    int Delete(const std::string& name);
    // Writes the edited tag to the file (5 when that fails, with the cause).
    int Save();
    // Cuts the APE and ID3v1 tags off the file; a damaged tag only with force, from where its
    // footer says it begins.
    int Remove(bool force);
    // The file ends in a tag that cannot be read whole: it is neither listed nor edited.
    bool Damaged() const { return ApeDecoderTagIsDamaged(tag_) == 1; }
    // The error line for a damaged tag and its status: 1 where it was to be read, 6 edited.
    int RefuseDamaged(bool reading) const;

  private:
    struct Closer {
        void operator()(ApeDecoder* decoder) const { ApeDecoderDelete(decoder); }
    };
    int SaveFailure(const std::string& what);

    std::string path_;
    std::unique_ptr<ApeDecoder, Closer> decoder_;
    CAPETagStore* tag_ = nullptr;
};

}  // namespace audiodec::cli
