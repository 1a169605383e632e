"""The Vorbis comments and pictures of an Ogg Vorbis file, read and written by mutagen (an
independent tagger) for the tests. Every field is in hex.

  vorbis_comment_tool.py read FILE      one line per comment in the file's order,
                                          C <name> <value>
                                        and one per METADATA_BLOCK_PICTURE, as mutagen parses it,
                                          P <type> <mime> <description> <data>
  vorbis_comment_tool.py write FILE LIST  replaces the file's comments with those of LIST, lines
                                          in the same form (P lines become METADATA_BLOCK_PICTURE
                                          comments, in their place among the others)
"""
import base64
import sys

from mutagen.flac import Picture
from mutagen.oggvorbis import OggVorbis


def text(data):
    return bytes.fromhex(data).decode("utf-8")


def read(path):
    for name, value in OggVorbis(path).tags:
        print(f"C\t{name.encode().hex()}\t{value.encode().hex()}")
        if name.upper() == "METADATA_BLOCK_PICTURE":
            try:
                picture = Picture(base64.b64decode(value))
            except Exception:
                continue  # what mutagen cannot parse is no picture
            print(f"P\t{picture.type}\t{picture.mime.encode().hex()}\t"
                  f"{picture.desc.encode().hex()}\t{picture.data.hex()}")


def write(path, items):
    audio = OggVorbis(path)
    audio.tags.clear()
    with open(items, encoding="ascii") as lines:
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "C":
                audio.tags.append((text(fields[1]), text(fields[2])))
            else:
                picture = Picture()
                picture.type = int(fields[1])
                picture.mime = text(fields[2])
                picture.desc = text(fields[3])
                picture.data = bytes.fromhex(fields[4])
                audio.tags.append(("METADATA_BLOCK_PICTURE",
                                   base64.b64encode(picture.write()).decode("ascii")))
    audio.save()


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        write(sys.argv[2], sys.argv[3])
