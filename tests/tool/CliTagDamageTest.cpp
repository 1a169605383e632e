// `audiodec tag` never writes over what it could not read: a 131-byte APE tag (whose header holds
// "TAG" 128 bytes before the end) is an APE tag, a tag that cannot be read whole is shown as
// damaged and refused for every edit but an explicit forced removal, and repeated --set of one
// name make one multi-value field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/ApeTagFixture.h"
#include "support/TempDir.h"
#include "support/fault/FaultInjection.h"

namespace {

using audiodec::test::ApeTag;
using audiodec::test::ApeTagOptions;
using audiodec::test::Bytes;
using audiodec::test::Concat;
using audiodec::test::Outcome;
using audiodec::test::ReadFileBytes;
using audiodec::test::ShellQuote;
using audiodec::test::TagFieldDef;
using audiodec::test::TextField;
using audiodec::test::WriteFileBytes;

using CliTagDamageTest = audiodec::test::CliFixture;

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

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

// mutagen writes a 131-byte tag for one Title of 53 characters: the tool lists it, adds to it
// without losing it, and cuts it whole.
TEST_F(CliTagDamageTest, A131ByteTagWrittenByAnIndependentTaggerIsAnApeTag) {
    const std::string python = Mutagen();
    if (python.empty()) {
        GTEST_SKIP() << "python3-mutagen is not installed";
    }
    const std::string ape = Ape("short.ape");
    const Bytes bare = ReadFileBytes(ape);
    const std::string title(53, 'T');
    const std::string script = dir_.File("tag.py");
    WriteFileBytes(script, audiodec::test::AsBytes("import sys, mutagen.apev2 as m\n"
                                                   "t = m.APEv2()\n"
                                                   "if len(sys.argv) > 2:\n"
                                                   "    t['Title'] = sys.argv[2]\n"
                                                   "    t.save(sys.argv[1])\n"
                                                   "else:\n"
                                                   "    t = m.APEv2(sys.argv[1])\n"
                                                   "    for k in t.keys():\n"
                                                   "        print(k + '=' + str(t[k]))\n"));
    const std::string run = python + " " + ShellQuote(script) + " " + ShellQuote(ape);
    ASSERT_EQ(Shell(run + " " + title).status, 0);
    ASSERT_EQ(ReadFileBytes(ape).size(), bare.size() + 131);

    Outcome listed = Audiodec({"tag", ape});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "Title=" + title + "\n");
    ASSERT_EQ(Audiodec({"tag", ape, "--set", "Artist=Me"}).status, 0);
    const Outcome read = Shell(run);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "Title=" + title + "\nArtist=Me\n");
    ASSERT_EQ(Shell(run + " " + title).status, 0);
    ASSERT_EQ(Audiodec({"tag", ape, "--remove"}).status, 0);
    EXPECT_TRUE(ReadFileBytes(ape) == bare) << "removal left bytes of the tag or cut more";
}

// Tags that cannot be read whole, in a current file and in one before 3.98: listing says so
// (exit 1), setting and removal are refused (exit 6) and change nothing, and removal asked for
// with --force cuts exactly the tag (and the ID3v1 tag behind it).
TEST_F(CliTagDamageTest, DamagedTagsAreShownAsSuchAndNeverEdited) {
    const std::vector<TagFieldDef> fields = {
        TextField("Title", "Kept"),
        TextField("Artist", "Someone"),
        {"Cover Art (Front)", audiodec::test::Picture(8000, 3), 0x2}};
    const Bytes tag = ApeTag(fields);
    ApeTagOptions footerOnly;
    footerOnly.withHeader = false;
    const Bytes plain = ApeTag(fields, footerOnly);
    auto patched = [](Bytes bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        }
        return bytes;
    };
    const size_t footer = tag.size() - 32;
    const Bytes countless = patched(tag, footer + 16, 0xFFFFFFFFu);
    struct Case {
        const char* what;
        Bytes tags;
    };
    const Case cases[] = {
        {"footer item count 0xFFFFFFFF", countless},
        {"header size disagrees", patched(tag, 12, static_cast<uint32_t>(tag.size() - 64 + 36))},
        {"header item count disagrees", patched(tag, 16, 4)},
        {"a value overruns the tag", patched(plain, 0, 9)},
        {"an ID3v1 tag behind the damaged footer",
         Concat({countless, audiodec::test::Id3v1Tag({"Id3 title", "", "", "", "", 1, 2})})},
    };
    for (const std::string version : {"3990", "3950"}) {
        const Bytes bare = ReadFileBytes(Ape("v" + version + ".ape", {"--file-version", version}));
        for (const Case& c : cases) {
            SCOPED_TRACE(version + ": " + c.what);
            const std::string ape = dir_.File("damaged.ape");
            const Bytes file = Concat({bare, c.tags});
            WriteFileBytes(ape, file);
            Outcome run = Audiodec({"tag", ape});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("damaged"), std::string::npos) << run.err;
            run = Audiodec({"info", ape});
            EXPECT_NE(run.out.find("damaged"), std::string::npos) << run.out;
            for (const std::vector<std::string>& edit :
                 {std::vector<std::string>{"--set", "Title=EDITED"},
                  {"--delete", "Title"},
                  {"--remove"}}) {
                run = Audiodec(Joined({"tag", ape}, edit));
                EXPECT_EQ(run.status, 6) << edit[0];
                EXPECT_NE(run.err.find("damaged"), std::string::npos) << run.err;
                EXPECT_TRUE(ReadFileBytes(ape) == file) << edit[0] << " changed the file";
            }
            run = Audiodec({"tag", ape, "--remove", "--force"});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(ReadFileBytes(ape) == bare) << "the forced removal cut other bytes";
        }
    }
}

// Repeats of a name make one multi-value field wherever they stand; another edit of the name
// in between starts it anew.
TEST_F(CliTagDamageTest, RepeatedSetsOfANameMakeOneMultiValueField) {
    const std::string ape = Ape("multi.ape");
    struct Case {
        std::vector<std::string> args;
        std::string listed;
    };
    const Case cases[] = {
        {{"--set", "B1=x", "--set", "C1=z", "--set", "B1=y"}, "B1=x\nB1=y\nC1=z\n"},
        {{"--set", "B1=x", "--set", "b1=y"}, "B1=x\nB1=y\n"},
        {{"--set", "B1=x", "--delete", "B1", "--set", "B1=y"}, "B1=y\n"},
        {{"--set", "B1=x", "--set", "C1=z", "--set", "C1=w", "--set", "B1=y", "--set", "B1=v"},
         "B1=x\nB1=y\nB1=v\nC1=z\nC1=w\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        ASSERT_EQ(Audiodec({"tag", ape, "--remove"}).status, 0);
        const Outcome set = Audiodec(Joined({"tag", ape}, c.args));
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(Audiodec({"tag", ape}).out, c.listed);
    }
}

}  // namespace
