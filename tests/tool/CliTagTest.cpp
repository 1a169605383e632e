// `audiodec tag` on APE files: keys checked before anything is saved, listings that show binary
// items, multi-values and escaped text, export and import that give the same fields back, binary
// items moved in and out, many files at once, and round trips with an independent tagger.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "CliShell.h"
#include "support/ApeTagFixture.h"
#include "support/TempDir.h"
#include "support/fault/FaultInjection.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::Outcome;
using audiodec::test::ReadFileBytes;
using audiodec::test::ReadText;
using audiodec::test::ShellQuote;
using audiodec::test::WriteFileBytes;

class CliTagTest : public audiodec::test::CliFixture {
  protected:
    // The tool with standard input from a file.
    Outcome WithInput(const std::vector<std::string>& args, const std::string& input) {
        return Shell(audiodec::test::ToolLine(args) + " <" + ShellQuote(input));
    }

    // An APE file whose tag holds the given fields, written by the test's own tag builder.
    std::string Tagged(const std::string& name,
                       const std::vector<audiodec::test::TagFieldDef>& fields) {
        std::string ape = Ape(name);
        Bytes bytes = ReadFileBytes(ape);
        const Bytes tag = audiodec::test::ApeTag(fields);
        bytes.insert(bytes.end(), tag.begin(), tag.end());
        WriteFileBytes(ape, bytes);
        return ape;
    }
};

// The interpreter that has Debian's python3-mutagen: an independent reader and writer of APEv2.
std::string Mutagen() {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string probe =
            std::string(python) + " -c 'import mutagen.apev2' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) {
            return python;
        }
    }
    return "";
}

// Keys are checked before anything is written: a bad one is a usage error and the file stays
// as it was; the edges of a good key are taken.
TEST_F(CliTagTest, KeysAreCheckedBeforeAnythingIsSaved) {
    const std::string ape = Ape("keys.ape");
    const std::string image = dir_.File("image.bin");
    WriteFileBytes(image, Bytes(10, 7));
    const Bytes before = ReadFileBytes(ape);
    const std::string longest(255, 'k');
    struct Case {
        std::string key;
        bool valid;
    };
    const Case cases[] = {
        {"A", false},           {std::string(256, 'k'), false},
        {"ID3", false},         {"tag", false},
        {"OggS", false},        {"mp+", false},
        {"Ti\ttle", false},     {"T\xC3\xADtulo", false},
        {"Ab", true},           {longest, true},
        {"Album Artist", true}, {"TAG2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string importFile = dir_.File("import.txt");
        WriteFileBytes(importFile, audiodec::test::AsBytes("Title=x\n" + c.key + "=v\n"));
        const std::vector<std::vector<std::string>> ways = {
            {"tag", ape, "--set", c.key + "=v"},
            {"tag", ape, "--set-binary", c.key + "=" + image},
            {"tag", ape, "--import", importFile},
        };
        for (const auto& args : ways) {
            SCOPED_TRACE(args[2]);
            WriteFileBytes(ape, before);
            const Outcome run = Audiodec(args);
            if (c.valid) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_NE(Audiodec({"tag", ape}).out.find(c.key + "="), std::string::npos);
            } else {
                EXPECT_EQ(run.status, 2) << run.err;
                EXPECT_NE(run.err.find("is not an APE tag key"), std::string::npos) << run.err;
                EXPECT_TRUE(ReadFileBytes(ape) == before) << "a refused key changed the file";
            }
        }
    }
}

TEST_F(CliTagTest, EmptyValuesAndMissingFields) {
    const std::string ape = Ape("empty.ape");
    ASSERT_EQ(Audiodec({"tag", ape, "--set", "Title=x"}).status, 0);
    const Bytes before = ReadFileBytes(ape);
    Outcome run = Audiodec({"tag", ape, "--set", "Title="});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("use --delete Title"), std::string::npos) << run.err;
    const std::string import = dir_.File("import.txt");
    WriteFileBytes(import, audiodec::test::AsBytes("Artist=y\nTitle=\n"));
    run = Audiodec({"tag", ape, "--import", import});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("line 2"), std::string::npos) << run.err;
    WriteFileBytes(import, audiodec::test::AsBytes("Artist=y\nno equals sign\n"));
    run = Audiodec({"tag", ape, "--import", import});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("line 2: not NAME=VALUE"), std::string::npos) << run.err;
    // Deleting what is not there is no change at all; getting it is an error of its own.
    run = Audiodec({"tag", ape, "--delete", "Artist", "--delete", "Comment"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFileBytes(ape) == before);
    run = Audiodec({"tag", ape, "--get", "Artist"});
    EXPECT_EQ(run.status, 7);
    EXPECT_NE(run.err.find("no field Artist"), std::string::npos);
    run = Audiodec({"tag", ape, "--export-binary", "Title=" + dir_.File("t.bin")});
    EXPECT_EQ(run.status, 7);
    EXPECT_NE(run.err.find("text field"), std::string::npos) << run.err;
    EXPECT_FALSE(audiodec::test::FileExists(dir_.File("t.bin")));
}

// A tag written by another tagger: binary items by their size, multi-values one per line, text
// with newlines and backslashes escaped; --get gives the values alone, the same way.
TEST_F(CliTagTest, ListingShowsBinaryItemsMultiValuesAndEscapes) {
    using audiodec::test::TextField;
    audiodec::test::TagFieldDef cover{"Cover Art (Front)", Bytes(1234, 0xAB), 2};
    const std::string ape = Tagged("listed.ape", {
                                                     TextField("Title", "one\ntwo\\three\rfour"),
                                                     TextField("Artist", std::string("A\0B", 3)),
                                                     cover,
                                                 });
    Outcome run = Audiodec({"tag", ape});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Title=one\\ntwo\\\\three\\rfour\n"
              "Artist=A\n"
              "Artist=B\n"
              "Cover Art (Front)=<binary 1234 bytes>\n");
    run = Audiodec({"tag", ape, "--get", "artist", "--get", "Title"});
    EXPECT_EQ(run.out, "A\nB\none\\ntwo\\\\three\\rfour\n");
}

// What export writes, import reads back: the same text fields, multi-values and all, through
// files and through standard input and output.
TEST_F(CliTagTest, ExportAndImportGiveTheSameFields) {
    const std::string from = Ape("from.ape");
    ASSERT_EQ(Audiodec({"tag", from, "--set", "Title=Grüße\nzweite Zeile", "--set", "Artist=A=B",
                        "--set", "Artist=C\\D", "--set", "Year=1999"})
                  .status,
              0);
    const std::string exported = dir_.File("tags.txt");
    ASSERT_EQ(Audiodec({"tag", from, "--export", exported}).status, 0);
    EXPECT_EQ(ReadText(exported),
              "Title=Grüße\\nzweite Zeile\nArtist=A=B\nArtist=C\\\\D\nYear=1999\n");
    const Outcome stdoutExport = Audiodec({"tag", from, "--export", "-"});
    EXPECT_EQ(stdoutExport.out, ReadText(exported));

    for (const bool throughStandardInput : {false, true}) {
        SCOPED_TRACE(throughStandardInput ? "standard input" : "file");
        const std::string to = Ape(throughStandardInput ? "to2.ape" : "to1.ape");
        ASSERT_EQ(Audiodec({"tag", to, "--set", "Title=old", "--set", "Genre=Kept"}).status, 0);
        const Outcome run = throughStandardInput ? WithInput({"tag", to, "--import", "-"}, exported)
                                                 : Audiodec({"tag", to, "--import", exported});
        ASSERT_EQ(run.status, 0) << run.err;
        // The imported fields replace theirs; the others stay.
        EXPECT_EQ(Audiodec({"tag", to, "--get", "Genre"}).out, "Kept\n");
        ASSERT_EQ(Audiodec({"tag", to, "--delete", "Genre"}).status, 0);
        EXPECT_EQ(Audiodec({"tag", to, "--export", "-"}).out, ReadText(exported));
    }
    // An export file is an output like any other: never over an existing file without -f.
    const Outcome again = Audiodec({"tag", from, "--export", exported});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("exists"), std::string::npos);
}

// Binary items in and out: a cover item keeps the file's name before its image, as taggers
// write them, and gives the image back; any other item is moved as it is.
TEST_F(CliTagTest, BinaryItemsMoveInAndOut) {
    const std::string ape = Ape("binary.ape");
    Bytes image(70000);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    }
    image[5] = 0;  // a zero inside the image
    const std::string png = dir_.File("front.png");
    WriteFileBytes(png, image);
    const std::string blob = dir_.File("blob.bin");
    WriteFileBytes(blob, Bytes{0, 1, 2, 0, 3});
    Outcome run = Audiodec({"tag", ape, "--set-binary", "Cover Art (Front)=" + png, "--set-binary",
                            "Blob=" + blob, "--set", "Title=t"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Audiodec({"tag", ape}).out,
              "Cover Art (Front)=<binary 70010 bytes>\nBlob=<binary 5 bytes>\nTitle=t\n");
    run = Audiodec({"tag", ape, "--export-binary", "cover art (front)=" + dir_.File("out.png"),
                    "--export-binary", "Blob=" + dir_.File("out.bin")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFileBytes(dir_.File("out.png")) == image);
    EXPECT_TRUE(ReadFileBytes(dir_.File("out.bin")) == ReadFileBytes(blob));
    // The export leaves binary items out.
    EXPECT_EQ(Audiodec({"tag", ape, "--export", "-"}).out, "Title=t\n");

    const std::string folder = dir_.File("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    run = Audiodec({"tag", ape, "--set-binary", "Blob=" + folder});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("is a folder"), std::string::npos) << run.err;
    run = Audiodec({"tag", ape, "--set-binary", "Blob=" + dir_.File("missing")});
    EXPECT_EQ(run.status, 3);
    const std::string huge = dir_.File("huge.bin");
    WriteFileBytes(huge, Bytes((16 << 20) + 1, 1));
    run = Audiodec({"tag", ape, "--set-binary", "Blob=" + huge});
    EXPECT_EQ(run.status, 6);
    EXPECT_NE(run.err.find("larger than an APE tag can hold"), std::string::npos) << run.err;
}

// As metaflac: the same edits on every file named, each listing line named after its file, and
// the worst status of them all; a file that fails does not stop the others.
TEST_F(CliTagTest, ManyFilesAtOnce) {
    const std::string a = Ape("a.ape");
    const std::string b = Ape("b.ape");
    const std::string missing = dir_.File("missing.ape");
    const std::string notApe = dir_.File("notes.txt");
    WriteFileBytes(notApe, Bytes(3000, 'x'));
    Outcome run = Audiodec({"tag", a, missing, b, notApe, "--set", "Album=Both"});
    EXPECT_EQ(run.status, 4) << run.err;  // 3 and 4: the worse is 4
    EXPECT_NE(run.err.find(missing + ": no such file"), std::string::npos) << run.err;
    run = Audiodec({"tag", a, b});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, a + ":Album=Both\n" + b + ":Album=Both\n");
    run = Audiodec({"tag", a, b, "--export", "-"});
    EXPECT_EQ(run.status, 2) << "one export cannot hold two tags";
    run = Audiodec({"tag", dir_.Path()});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("is a folder, not a file"), std::string::npos) << run.err;
}

// A save that fails says why, and the file keeps its old tag with nothing left beside it: a
// full disk, a folder that cannot be written, and another process reading the file (its shared
// lock held, which a reader shares and an editor waits for) which the library takes for a
// changed file.
TEST_F(CliTagTest, SaveFailuresNameTheirCause) {
    const std::string folder = dir_.File("disk");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string ape = folder + "/song.ape";
    WriteFileBytes(ape, ReadFileBytes(Ape("source.ape")));
    ASSERT_EQ(Audiodec({"tag", ape, "--set", "Title=old"}).status, 0);
    const Bytes before = ReadFileBytes(ape);
    struct Case {
        const char* name;
        std::string rules;
        bool lock;
        std::string says;
    };
    const Case cases[] = {
        {"full disk", "write:1+:ENOSPC", false, "cannot save the tag: no space left on device"},
        {"read-only folder", "open:1+:EACCES", false,
         "cannot save the tag: permission denied or read-only file"},
        {"locked by another process reading it", "", true,
         "cannot save the tag: the file changed since it was opened; nothing was saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audiodec::test::FaultPlan plan;
        plan.rules = c.rules;
        plan.folder = folder;
        const int fd = c.lock ? open(ape.c_str(), O_RDONLY) : -1;
        if (c.lock) {
            ASSERT_EQ(flock(fd, LOCK_SH), 0);
        }
        const Outcome run =
            Audiodec({"tag", ape, "--set", "Title=new"}, c.rules.empty() ? "" : plan.Prefix());
        if (c.lock) {
            close(fd);
        }
        EXPECT_EQ(run.status, 5) << run.err;
        EXPECT_EQ(run.err, "audiodec: " + ape + ": " + c.says + "\n");
        EXPECT_TRUE(ReadFileBytes(ape) == before) << "the old tag is gone";
        EXPECT_EQ(audiodec::test::FolderEntries(folder), std::vector<std::string>{"song.ape"});
    }
}

// The folder's sync after the new tag is in place fails: said as it is, as decode says it.
TEST_F(CliTagTest, AFolderThatCannotBeSyncedAfterASaveIsSaidAsItIs) {
    const std::string folder = dir_.File("disk");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string ape = folder + "/song.ape";
    WriteFileBytes(ape, ReadFileBytes(Ape("source.ape")));
    ASSERT_EQ(Audiodec({"tag", ape, "--set", "Title=old"}).status, 0);
    audiodec::test::FaultPlan plan;
    plan.rules = "fsync:4:EIO";  // journal, folder, file, folder
    plan.folder = folder;
    const Outcome run = Audiodec({"tag", ape, "--set", "Title=new"}, plan.Prefix());
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.err, "audiodec: " + ape +
                           ": the new tag is in place, but its folder cannot be synced: "
                           "input/output error\n");
    EXPECT_EQ(Audiodec({"tag", ape}).out, "Title=new\n");
    EXPECT_EQ(audiodec::test::FolderEntries(folder), std::vector<std::string>{"song.ape"});
}

TEST_F(CliTagTest, HelpAndWrongCommandLines) {
    Outcome run = Audiodec({"tag", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: audiodec tag FILE...", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("--export-binary NAME=FILE"), std::string::npos);
    const std::string ape = Ape("usage.ape");
    const Bytes before = ReadFileBytes(ape);
    const std::string empty = dir_.File("empty.bin");
    WriteFileBytes(empty, {});
    const struct {
        std::vector<std::string> args;
        const char* message;
    } wrong[] = {
        {{"tag"}, "tag: no APE file named"},
        {{"tag", ape, "--colour"}, "tag: unknown option or missing value: --colour"},
        {{"tag", ape, "--colour=red"}, "tag: unknown option --colour "},
        {{"tag", ape, "--set", "Title"}, "tag: --set takes NAME=VALUE, not Title "},
        {{"tag", ape, "--set"}, "tag: unknown option or missing value: --set"},
        {{"tag", ape, "--set", "Title=x", "--remove"}, "and --remove cannot be combined"},
        {{"tag", ape, "--get", "Title", "--delete", "Title"}, "and --remove cannot be combined"},
        {{"tag", ape, ape, "--export", "-"}, "tag: --export and --export-binary take one APE file"},
        {{"tag", ape, "--export-binary", "Blob"}, "tag: --export-binary takes NAME=FILE, not Blob"},
        {{"tag", ape, "--set-binary", "Blob=" + empty}, "is empty; an APE field cannot be empty"},
        {{"tag", ape, "--import", "-", "--set-binary", "Blob=-"},
         "tag: standard input can be read once only"},
        {{"tag", "-", "--set", "Title=x"}, "tags are edited in files; - (standard input) cannot"},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.message);
        run = Audiodec(c.args, "</dev/null ");
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(ReadFileBytes(ape) == before);
    }
}

// mutagen (python3-mutagen) reads what the tool writes, and the tool reads what mutagen writes:
// text, multi-values and binary items.
TEST_F(CliTagTest, AnIndependentTaggerAgrees) {
    const std::string python = Mutagen();
    if (python.empty()) {
        GTEST_SKIP() << "python3-mutagen is not installed";
    }
    const std::string ape = Ape("mutagen.ape");
    const std::string png = dir_.File("c.png");
    WriteFileBytes(png, Bytes{0x89, 'P', 'N', 'G', 0, 1});
    ASSERT_EQ(Audiodec({"tag", ape, "--set", "Title=Grüße", "--set", "Artist=A", "--set",
                        "Artist=B", "--set-binary", "Cover Art (Front)=" + png})
                  .status,
              0);
    const std::string script = dir_.File("read.py");
    WriteFileBytes(script,
                   audiodec::test::AsBytes(
                       "import sys, mutagen.apev2 as m\n"
                       "t = m.APEv2(sys.argv[1])\n"
                       "for k in t.keys():\n"
                       "    v = t[k]\n"
                       "    kind = 'binary' if isinstance(v, m.APEBinaryValue) else 'text'\n"
                       "    print(k, kind, repr(bytes(v)))\n"));
    Outcome run = Shell(python + " " + ShellQuote(script) + " " + ShellQuote(ape));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Title text b'Gr\\xc3\\xbc\\xc3\\x9fe'\n"
              "Artist text b'A\\x00B'\n"
              "Cover Art (Front) binary b'c.png\\x00\\x89PNG\\x00\\x01'\n");

    const std::string write = dir_.File("write.py");
    WriteFileBytes(write,
                   audiodec::test::AsBytes("import sys, mutagen.apev2 as m\n"
                                           "t = m.APEv2(sys.argv[1])\n"
                                           "t['Composer'] = ['X', 'Y\\nZ']\n"
                                           "t['Blob'] = m.APEValue(b'\\x00\\x01\\x02', m.BINARY)\n"
                                           "t.save()\n"));
    run = Shell(python + " " + ShellQuote(write) + " " + ShellQuote(ape));
    ASSERT_EQ(run.status, 0) << run.err;
    run = Audiodec({"tag", ape});
    EXPECT_NE(run.out.find("Composer=X\nComposer=Y\\nZ\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Blob=<binary 3 bytes>\n"), std::string::npos) << run.out;
}

}  // namespace
