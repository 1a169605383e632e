#include "ApeTagFields.h"

#include <algorithm>
#include <cctype>

#include "Cli.h"
#include "ape/tag/CAPETagItem.h"
#include "ape/tag/CAPETagStore.h"
#include "io/TextConversion.h"

namespace audiodec::cli {

// The store's fields are read through its own class until the binary field exports
// (ApeDecoderTagGetFieldBytes, ApeDecoderTagIsBinary) serve the whole value: the text export
// ends a multi-value at its first zero and says nothing of binary items.
std::vector<TagField> ReadTagFields(CAPETagStore* tag) {
    std::vector<TagField> fields;
    if (tag == nullptr) {
        return fields;
    }
    const int count = ApeDecoderTagGetFieldCount(tag);
    for (int i = 0; i < count; ++i) {
        const CAPETagItem* item = tag->FieldAt(i);
        if (item == nullptr) {
            continue;
        }
        TagField field;
        field.name = ToUtf8(item->Name());
        field.binary = !item->IsText();
        const auto* bytes = reinterpret_cast<const char*>(item->Value());
        field.value.assign(bytes, static_cast<size_t>(std::max(0, item->ValueLength())));
        if (!field.binary && item->Encoding() == ValueEncoding::CodePage) {
            const ByteString utf8 = AnsiToUtf8(field.value.c_str());
            field.value = utf8 ? utf8.get() : "";
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

const TagField* FindTagField(const std::vector<TagField>& fields, const std::string& name) {
    for (const TagField& field : fields) {
        if (field.name.size() == name.size() &&
            std::equal(name.begin(), name.end(), field.name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return &field;
        }
    }
    return nullptr;
}

}  // namespace audiodec::cli
