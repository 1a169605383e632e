"""ID3 fixtures for the MP3 engine's tests, written and read by mutagen.

  id3_tool.py write FILE    adds an ID3v2.4 tag of every field the engine maps, and a picture
  id3_tool.py read FILE     prints what mutagen reads, in the engine's vocabulary, one
                            "NAME<TAB>VALUE" line per value and a "PICTURE<TAB>type<TAB>mime
                            <TAB>description<TAB>bytes as hex" line per picture
"""
import sys

from mutagen.id3 import APIC, COMM, ID3, TALB, TCOM, TCON, TDRC, TIT2, TPE1, TPE2, TPOS, TRCK, TXXX
from mutagen.id3 import ID3NoHeaderError

NAMES = {"TIT2": "TITLE", "TPE1": "ARTIST", "TALB": "ALBUM", "TPE2": "ALBUMARTIST",
         "TDRC": "DATE", "TYER": "DATE", "TCOM": "COMPOSER", "TCON": "GENRE",
         "TRCK": "TRACKNUMBER", "TPOS": "DISCNUMBER"}
TOTALS = {"TRACKNUMBER": "TRACKTOTAL", "DISCNUMBER": "DISCTOTAL"}


def write(path):
    tag = ID3()
    tag.add(TIT2(encoding=3, text=["Caf\u00e9 Song"]))
    tag.add(TPE1(encoding=3, text=["First Artist", "Second Artist"]))
    tag.add(TALB(encoding=1, text=["\u65e5\u672c Album"]))
    tag.add(TPE2(encoding=0, text=["Band"]))
    tag.add(TDRC(encoding=3, text=["2021-05-04"]))
    tag.add(TRCK(encoding=3, text=["3/12"]))
    tag.add(TPOS(encoding=3, text=["1/2"]))
    tag.add(TCON(encoding=3, text=["(17)"]))
    tag.add(TCOM(encoding=3, text=["Composer"]))
    tag.add(COMM(encoding=3, lang="eng", desc="", text=["A comment"]))
    tag.add(TXXX(encoding=3, desc="replaygain_track_gain", text=["-6.50 dB"]))
    tag.add(APIC(encoding=3, mime="image/png", type=3, desc="Front",
                 data=bytes(range(256)) * 3))
    tag.add(APIC(encoding=3, mime="image/jpeg", type=4, desc="Back", data=b"\xff\xd8\xff" + b"j" * 500))
    tag.save(path, v2_version=4)


def genre(value):
    from mutagen._constants import GENRES
    if value.startswith("(") and value[1:-1].isdigit() and value.endswith(")"):
        return GENRES[int(value[1:-1])]
    return value


def read(path):
    try:
        tag = ID3(path)
    except ID3NoHeaderError:
        return
    for frame in tag.values():
        name = NAMES.get(frame.FrameID)
        if frame.FrameID == "COMM":
            name = "COMMENT"
        if frame.FrameID == "TXXX":
            name = frame.desc.upper()
        if frame.FrameID == "APIC":
            print("PICTURE\t%d\t%s\t%s\t%s" % (frame.type, frame.mime, frame.desc, frame.data.hex()))
            continue
        if name is None:
            continue
        for value in frame.text:
            value = str(value)
            if name in TOTALS and "/" in value:
                number, total = value.split("/", 1)
                print("%s\t%s" % (name, number))
                print("%s\t%s" % (TOTALS[name], total))
            elif name == "GENRE":
                print("%s\t%s" % (name, genre(value)))
            else:
                print("%s\t%s" % (name, value))


if __name__ == "__main__":
    {"write": write, "read": read}[sys.argv[1]](sys.argv[2])
