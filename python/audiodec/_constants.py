"""The values this package copies from include/audiodec.h, each under the header's name without
its ``AUDIODEC_`` prefix (tests/test_header.py holds them to the header).

Kept in Python so that errors can be raised even when the library itself could not be loaded.
"""

OK = 0
E_FAILED = -1
E_NOT_FOUND = -2
E_ACCESS = -3
E_FORMAT = -4
E_UNSUPPORTED = -5
E_DAMAGED = -6
E_IO = -7
E_NO_SPACE = -8
E_NO_MEMORY = -9
E_ARGUMENT = -10
E_CHANGED = -11
E_TOO_LARGE = -12
E_UNSEEKABLE = -13

FORMAT_NONE = 0
FORMAT_APE = 1
FORMAT_OGG = 2
FORMAT_MP3 = 3

SAMPLE_DEFAULT = 0
SAMPLE_F32 = 1
SAMPLE_S32 = 2
