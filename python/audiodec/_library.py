"""Finding libaudiodec.so and declaring its functions to ctypes.

ctypes releases the GIL around every call into a CDLL, so decoding on several threads runs in
parallel (one handle per thread).
"""

from __future__ import annotations

import ctypes
import ctypes.util
import glob
import os
from typing import Any, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple

from ._errors import E_UNSUPPORTED, Error, LibraryNotFoundError, set_text_source

SONAME = "libaudiodec.so.0"

c_handle = ctypes.c_void_p
c_int64 = ctypes.c_int64
c_int = ctypes.c_int
c_bool = ctypes.c_bool
c_size = ctypes.c_size_t
c_ptr = ctypes.c_void_p
c_str = ctypes.c_char_p  # UTF-8 text, and UTF-16 text passed as little-endian bytes

ReadFn = ctypes.CFUNCTYPE(c_int64, c_ptr, c_ptr, c_int64)
SeekFn = ctypes.CFUNCTYPE(c_int, c_ptr, c_int64, c_int)
TellFn = ctypes.CFUNCTYPE(c_int64, c_ptr)


class AudiodecIo(ctypes.Structure):
    _fields_ = [("read", ReadFn), ("seek", SeekFn), ("tell", TellFn)]


class AudiodecOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("sample_format", c_int),
                ("mp3_classic_output", c_int), ("threads", c_int)]


class AudiodecInfo(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("format", c_int), ("sample_rate", c_int),
                ("channels", c_int), ("bits_per_sample", c_int),
                ("source_bits_per_sample", c_int), ("sample_format", c_int),
                ("channel_mask", ctypes.c_uint32), ("total_frames", c_int64),
                ("seekable", c_int), ("bitrate_kbps", c_int), ("encoder_delay", c_int64),
                ("encoder_padding", c_int64), ("ape_file_version", c_int),
                ("ape_compression_level", c_int)]


class AudiodecPicture(ctypes.Structure):
    _fields_ = [("type", c_int), ("mime", c_str), ("description", c_str), ("data", c_ptr),
                ("bytes", c_size)]


_IO_PTR = ctypes.POINTER(AudiodecIo)
_OPTIONS_PTR = ctypes.POINTER(AudiodecOptions)
_INT_PTR = ctypes.POINTER(c_int)
_TEXT_PTR = ctypes.POINTER(c_str)

# name: (result, arguments)
_SIGNATURES: Dict[str, Tuple[Any, Sequence[Any]]] = {
    "AudiodecVersion": (c_str, ()),
    "AudiodecErrorText": (c_str, (c_int,)),
    "AudiodecDetect": (c_int, (c_str,)),
    # The one decoder, for every format.
    "AudiodecOpen": (c_handle, (c_str, _OPTIONS_PTR, _INT_PTR)),
    "AudiodecOpenMemory": (c_handle, (c_ptr, c_size, _OPTIONS_PTR, _INT_PTR)),
    "AudiodecOpenIo": (c_handle, (_IO_PTR, c_ptr, c_ptr, c_size, _OPTIONS_PTR, _INT_PTR)),
    "AudiodecClose": (None, (c_handle,)),
    "AudiodecGetInfo": (c_int, (c_handle, ctypes.POINTER(AudiodecInfo))),
    "AudiodecRead": (c_int64, (c_handle, c_ptr, c_int64)),
    "AudiodecSeek": (c_int, (c_handle, c_int64)),
    "AudiodecTell": (c_int64, (c_handle,)),
    "AudiodecGetError": (c_int, (c_handle,)),
    "AudiodecGetErrorMessage": (c_str, (c_handle,)),
    "AudiodecGetDamagedFrames": (c_int64, (c_handle,)),
    "AudiodecTagCount": (c_int, (c_handle,)),
    "AudiodecTagGet": (c_int, (c_handle, c_int, _TEXT_PTR, _TEXT_PTR)),
    "AudiodecPictureCount": (c_int, (c_handle,)),
    "AudiodecPictureGet": (c_int, (c_handle, c_int, ctypes.POINTER(AudiodecPicture))),
    # The APE tag store, where APE tags are edited.
    "ApeDecoderNew": (c_handle, ()),
    "ApeDecoderDelete": (None, (c_handle,)),
    "ApeDecoderSetupUtf8": (c_bool, (c_handle, c_str)),
    "ApeDecoderGetError": (c_int, (c_handle,)),
    "ApeDecoderSetCodePage": (c_int, (c_handle, c_str)),
    "ApeDecoderGetTag": (c_handle, (c_handle,)),
    "ApeDecoderTagGetFieldCount": (c_int, (c_handle,)),
    "ApeDecoderTagGetFieldName": (c_int, (c_handle, c_int, c_ptr, c_int)),
    "ApeDecoderTagGetFieldSize": (c_int, (c_handle, c_str)),
    "ApeDecoderTagGetFieldBytes": (c_int, (c_handle, c_str, c_ptr, c_int)),
    "ApeDecoderTagIsBinary": (c_int, (c_handle, c_str)),
    "ApeDecoderTagSetField": (c_int, (c_handle, c_str, c_str)),
    "ApeDecoderTagSetFieldBytes": (c_int, (c_handle, c_str, c_ptr, c_int)),
    "ApeDecoderTagSetFieldText": (c_int, (c_handle, c_str, c_str, c_int)),
    "ApeDecoderTagSave": (c_int, (c_handle,)),
    "ApeDecoderTagRemove": (c_int, (c_handle,)),
    "ApeDecoderTagRemoveDamaged": (c_int, (c_handle,)),
    "ApeDecoderTagGetError": (c_int, (c_handle,)),
    "ApeDecoderTagGetKind": (c_int, (c_handle,)),
    "ApeDecoderTagGetFileState": (c_int, (c_handle,)),
    "ApeDecoderTagGetFolderSyncError": (c_int, (c_handle,)),
    "ApeDecoderTagIsDamaged": (c_int, (c_handle,)),
}


def signatures() -> Dict[str, Tuple[Any, Sequence[Any]]]:
    """Every function the package binds: name -> (result type, argument types)."""
    return dict(_SIGNATURES)


class Library:
    """The loaded library: its functions as attributes, each declared to ctypes.

    A function this build of the library does not export is bound to a stand-in that raises
    :class:`Error` naming it, so that what it does serve still works.
    """

    def __init__(self, dll: ctypes.CDLL, path: str) -> None:
        self.dll = dll
        self.path = path
        self.missing: List[str] = []
        set_text_source(self.error_text)
        for name, (result, arguments) in signatures().items():
            setattr(self, name, self._bind(name, result, arguments))

    def _bind(self, name: str, result: Any, arguments: Sequence[Any]) -> Callable[..., Any]:
        try:
            function = getattr(self.dll, name)
        except AttributeError:
            self.missing.append(name)

            def unavailable(*_: Any) -> Any:
                raise Error(E_UNSUPPORTED, f"{name} is not exported by {self.path}")

            return unavailable
        function.restype = result
        function.argtypes = list(arguments)
        return function

    def has(self, name: str) -> bool:
        return name not in self.missing

    def error_text(self, code: int) -> str:
        return self.AudiodecErrorText(code).decode("utf-8", "replace")


def _repository_root() -> str:
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _has_sanitizer_runtime(path: str) -> bool:
    # A sanitizer build of the library aborts the interpreter while loading (its runtime must come
    # first), so such candidates are passed over instead of tried.
    try:
        with open(path, "rb") as library:
            data = library.read()
    except OSError:
        return False
    return b"__asan_init" in data or b"__tsan_init" in data


def candidates(environ: Mapping[str, str], root: Optional[str] = None
               ) -> Iterator[Tuple[str, str]]:
    """The places to try, in order, as (how it was found, path or name) pairs."""
    explicit = environ.get("AUDIODEC_LIBRARY")
    if explicit:
        yield "AUDIODEC_LIBRARY", explicit
        return
    # The dynamic loader's own search (its cache, LD_LIBRARY_PATH) finds an installed library by
    # its soname; find_library also knows an unversioned one.
    yield "installed", SONAME
    installed = ctypes.util.find_library("audiodec")
    if installed and installed != SONAME:
        yield "installed", installed
    if root is None:
        root = _repository_root()
        if not os.path.exists(os.path.join(root, "include", "audiodec.h")):
            return  # an installed copy of the package, outside the repository
    pattern = os.path.join(root, "build", "*", "src", "libaudiodec.so*")
    builds = sorted(glob.glob(pattern))
    # The release build first, then the others; one file per build folder.
    builds.sort(key=lambda path: os.path.basename(os.path.dirname(os.path.dirname(path)))
                != "release")
    folders = set()
    for path in builds:
        folder = os.path.dirname(path)
        if folder in folders:
            continue
        folders.add(folder)
        if not _has_sanitizer_runtime(path):
            yield "build folder", path
    if not folders:
        yield "build folder", pattern


def load(environ: Optional[Mapping[str, str]] = None, root: Optional[str] = None) -> Library:
    """Loads the library from AUDIODEC_LIBRARY, else the installed one, else a build folder of
    this repository; raises :class:`LibraryNotFoundError` (an ImportError, not a
    FileNotFoundError: an input may be missing too) naming every place it looked."""
    environ = os.environ if environ is None else environ
    tried: List[str] = []
    for how, where in candidates(environ, root):
        if "*" in where:
            tried.append(f"{where} ({how}: no such file)")
            continue
        try:
            dll = ctypes.CDLL(where)
        except OSError as error:
            tried.append(f"{where} ({how}: {error})")
            continue
        return Library(dll, where)
    raise LibraryNotFoundError("libaudiodec.so cannot be loaded; looked at: " + "; ".join(tried))


_library: Optional[Library] = None


def library() -> Library:
    """The library, loaded on first use."""
    global _library
    if _library is None:
        _library = load()
    return _library
