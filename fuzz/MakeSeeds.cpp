// Writes small seed files for the tag target into the folder given: APE tags of both versions,
// with and without a header, binary and read-only fields, ID3v1 tags, and both together.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/ApeTagFixture.h"

using namespace audiodec::test;

namespace {

bool Write(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::vector<uint8_t> audio(300, 0x55);
    const std::vector<TagFieldSpec> fields = {
        TextField("Title", "A title"),
        TextField("Artist", "Someone"),
        TextField("Album", "Caf\xc3\xa9"),
        TextField("Year", "1999"),
        TextField("Comment", "read only", 1),
        {"Cover Art (front)", Bytes(std::string("x.jpg\0\xff\xd8\xff", 9)), 2}};
    ApeTagOptions v1;
    v1.version = 1000;
    v1.withHeader = false;
    ApeTagOptions noHeader;
    noHeader.withHeader = false;
    Id3v1Spec id3;
    id3.title = "Title";
    id3.artist = "Artist";
    id3.album = "Album";
    id3.year = "2001";
    id3.comment = "comment";
    id3.track = 3;
    id3.genre = 17;
    bool ok = true;
    ok &= Write(folder, "ape2000", Concat({audio, ApeTag(fields)}));
    ok &= Write(folder, "ape2000_noheader", Concat({audio, ApeTag(fields, noHeader)}));
    ok &= Write(folder, "ape1000", Concat({audio, ApeTag({fields[0], fields[1]}, v1)}));
    ok &= Write(folder, "id3v1", Concat({audio, Id3v1Tag(id3)}));
    ok &= Write(folder, "ape_and_id3v1", Concat({audio, ApeTag(fields), Id3v1Tag(id3)}));
    ok &= Write(folder, "empty_ape", Concat({audio, ApeTag({})}));
    return ok ? 0 : 1;
}
