"""The APEv2 tag of a file, read and written by mutagen (an independent tagger) for the tests.

  apev2_tool.py read FILE          one line per item: key, kind (0 text, 1 binary), value in hex
  apev2_tool.py write FILE ITEMS   replaces the file's APEv2 tag with the items of ITEMS, a file
                                   of lines in the same form
"""
import sys

from mutagen.apev2 import APEv2, APENoHeaderError, APEValue, TEXT


def read(path):
    for key, value in APEv2(path).items():
        print(f"{key}\t{value.kind}\t{bytes(value).hex()}")


def write(path, items):
    try:
        tag = APEv2(path)
        tag.clear()
    except APENoHeaderError:
        tag = APEv2()
    with open(items, encoding="ascii") as lines:
        for line in lines:
            key, kind, data = line.rstrip("\n").split("\t")
            value = bytes.fromhex(data)
            kind = int(kind)
            tag[key] = APEValue(value.decode("utf-8") if kind == TEXT else value, kind)
    tag.save(path)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        write(sys.argv[2], sys.argv[3])
