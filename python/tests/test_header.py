"""The package's ctypes declarations and copied constants held to include/audiodec.h, so that the
two cannot drift apart: every mismatch fails with its name. Functions of the header the package
does not bind are listed in a warning (they are not faults)."""

from __future__ import annotations

import ctypes
import importlib
import pkgutil
import re
import warnings
from typing import Any, Dict, Iterable, List, Sequence, Tuple

import pytest

import audiodec
from audiodec import _constants, _library
from conftest import REPOSITORY
import header as c_header

HEADER_PATH = f"{REPOSITORY}/include/audiodec.h"
PREFIX = "AUDIODEC_"


class UnboundFunctions(UserWarning):
    """Functions of the header the package does not bind yet."""


@pytest.fixture(scope="module")
def declared() -> c_header.Header:
    with open(HEADER_PATH, encoding="utf-8") as text:
        return c_header.parse(text.read())


def structures() -> Dict[str, Any]:
    """The package's ctypes structures by name (the header's struct of the same name)."""
    return {name: value for name, value in vars(_library).items()
            if isinstance(value, type) and issubclass(value, ctypes.Structure)
            and value is not ctypes.Structure}


def _name(kind: Any) -> str:
    return "void" if kind is None else getattr(kind, "__name__", repr(kind))


def _type_problem(c_type: str, kind: Any, known: Dict[str, Any]) -> str:
    """Why ``kind`` cannot stand for ``c_type`` ('' when it can)."""
    if c_type.startswith("FN:"):
        result, arguments = re.fullmatch(r"FN:(.*?)\((.*)\)", c_type).groups()
        if not (isinstance(kind, type) and issubclass(kind, ctypes._CFuncPtr)):
            return f"{c_type[3:]} is a function pointer, declared {_name(kind)}"
        wanted = [part for part in arguments.split(",") if part]
        problems = _signature_problems(result, wanted, kind._restype_, kind._argtypes_, known)
        return "; ".join(problems)
    array = re.fullmatch(r"(.*)\[(\d+)\]", c_type)
    if array:
        if getattr(kind, "_length_", None) != int(array.group(2)):
            return f"{c_type} declared {_name(kind)}"
        return _type_problem(array.group(1), kind._type_, known)
    allowed = c_header.accepted(c_type, known)
    if allowed is None:
        return f"{c_type}: a C type this test cannot map to ctypes"
    if kind not in allowed:
        return f"{c_type} declared {_name(kind)} (takes {' or '.join(map(_name, allowed))})"
    return ""


def _signature_problems(result: str, arguments: Sequence[str], restype: Any,
                        argtypes: Sequence[Any], known: Dict[str, Any]) -> List[str]:
    problems = []
    if len(arguments) != len(argtypes):
        return [f"{len(arguments)} arguments in the header, {len(argtypes)} declared"]
    problem = _type_problem(result, restype, known)
    if problem:
        problems.append(f"result: {problem}")
    for index, (c_type, kind) in enumerate(zip(arguments, argtypes)):
        problem = _type_problem(c_type, kind, known)
        if problem:
            problems.append(f"argument {index + 1}: {problem}")
    return problems


def function_problems(header: c_header.Header, bound: Dict[str, Tuple[Any, Sequence[Any]]],
                      known: Dict[str, Any]) -> List[str]:
    problems = []
    for name, (restype, argtypes) in sorted(bound.items()):
        if name not in header.functions:
            problems.append(f"{name}: bound by the package, not declared in include/audiodec.h")
            continue
        function = header.functions[name]
        problems.extend(f"{name}: {problem}" for problem in _signature_problems(
            function.result, function.arguments, restype, argtypes, known))
    return problems


def structure_problems(header: c_header.Header, known: Dict[str, Any]) -> List[str]:
    problems = []
    for name, structure in sorted(known.items()):
        if name not in header.structs:
            problems.append(f"struct {name}: not declared in include/audiodec.h")
            continue
        fields = header.structs[name]
        mine = [(field[0], field[1]) for field in structure._fields_]
        if [field.name for field in fields] != [field for field, _ in mine]:
            problems.append(f"struct {name}: fields {[field.name for field in fields]} in the "
                            f"header, {[field for field, _ in mine]} declared")
            continue
        for field, (_, kind) in zip(fields, mine):
            problem = _type_problem(field.type, kind, known)
            if problem:
                problems.append(f"struct {name}.{field.name}: {problem}")
    return problems


def copied_constants(modules: Iterable[Any], header: c_header.Header
                     ) -> List[Tuple[str, str, int]]:
    """(module, name, value) of every module-level int named as a header constant, and of
    every int in the constants module (which holds only copies)."""
    found = []
    for module in modules:
        for name, value in vars(module).items():
            if not re.fullmatch(r"[A-Z][A-Z0-9_]*", name) or type(value) is not int:
                continue
            if module is _constants or PREFIX + name in header.constants:
                found.append((module.__name__, name, value))
    return found


def constant_problems(copies: Iterable[Tuple[str, str, int]], header: c_header.Header
                      ) -> List[str]:
    problems = []
    for module, name, value in copies:
        if PREFIX + name not in header.constants:
            problems.append(f"{module}.{name}: no {PREFIX}{name} in include/audiodec.h")
        elif header.constants[PREFIX + name] != value:
            problems.append(f"{module}.{name} is {value}, {PREFIX}{name} is "
                            f"{header.constants[PREFIX + name]}")
    return problems


def package_modules() -> List[Any]:
    return [audiodec] + [importlib.import_module(f"audiodec.{module.name}")
                         for module in pkgutil.iter_modules(audiodec.__path__)]


def test_every_function_the_package_binds_is_declared_as_in_the_header(declared):
    bound = _library.signatures()
    problems = function_problems(declared, bound, structures())
    assert not problems, "\n".join(problems)
    unbound = sorted(set(declared.functions) - set(bound))
    if unbound:
        warnings.warn(UnboundFunctions(f"{len(unbound)} functions of include/audiodec.h the "
                                       f"package does not bind: {', '.join(unbound)}"))


def test_the_structures_are_laid_out_as_in_the_header(declared):
    assert {"AudiodecIo", "AudiodecOptions", "AudiodecInfo", "AudiodecPicture"} <= set(
        structures())
    problems = structure_problems(declared, structures())
    assert not problems, "\n".join(problems)


def test_every_constant_the_package_copies_is_the_headers(declared):
    copies = copied_constants(package_modules(), declared)
    copied = {name for _, name, _ in copies}
    # What the package raises and asks for by number: the error codes, the formats the handle
    # and detection give, the sample formats it opens handles in.
    assert {"E_DAMAGED", "E_UNSEEKABLE", "FORMAT_APE", "FORMAT_MP3", "SAMPLE_S32",
            "SAMPLE_DEFAULT"} <= copied
    problems = constant_problems(copies, declared)
    assert not problems, "\n".join(problems)


def _drifted(structure: Any, name: str, kind: Any = None) -> Any:
    """``structure`` with its field ``name`` declared as ``kind`` (left out when None)."""
    fields = [(field, kind if field == name else declared) for field, declared
              in structure._fields_ if field != name or kind is not None]
    return type(structure.__name__, (ctypes.Structure,), {"_fields_": fields})


# A declaration gone wrong, and the words that must name it.
DRIFTS = [
    ("a wrong argument", {"AudiodecDetect": (ctypes.c_int, (ctypes.c_void_p,))},
     "AudiodecDetect: argument 1: const char* declared c_void_p"),
    ("a wrong result", {"AudiodecTell": (ctypes.c_int, (ctypes.c_void_p,))},
     "AudiodecTell: result: int64_t declared c_int"),
    ("an argument too few", {"AudiodecOpenIo": (ctypes.c_void_p, (
        ctypes.POINTER(_library.AudiodecIo), ctypes.c_void_p, ctypes.c_void_p,
        ctypes.c_size_t, ctypes.POINTER(_library.AudiodecOptions)))},
     "AudiodecOpenIo: 6 arguments in the header, 5 declared"),
    ("text passed as a handle", {"ApeDecoderTagSetField": (
        ctypes.c_int, (ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p))},
     "ApeDecoderTagSetField: argument 2: const char16_t* declared c_void_p"),
    ("a name the header lacks", {"ApeDecoderSetupUtf16": (ctypes.c_bool, (ctypes.c_void_p,))},
     "ApeDecoderSetupUtf16: bound by the package, not declared"),
]


@pytest.mark.parametrize("label,bound,named", DRIFTS, ids=[drift[0] for drift in DRIFTS])
def test_a_drifted_declaration_is_named(declared, label, bound, named):
    problems = function_problems(declared, bound, structures())
    assert len(problems) == 1 and problems[0].startswith(named), problems


# A structure gone wrong, and the words that must name it.
STRUCTURE_DRIFTS = [
    ("a callback's argument", _drifted(_library.AudiodecIo, "read", ctypes.CFUNCTYPE(
        ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)),
     "struct AudiodecIo.read: argument 3: int64_t declared c_int"),
    ("a field's type", _drifted(_library.AudiodecInfo, "total_frames", ctypes.c_int),
     "struct AudiodecInfo.total_frames: int64_t declared c_int"),
    ("a field left out", _drifted(_library.AudiodecOptions, "threads"),
     "struct AudiodecOptions: fields ['size', 'sample_format', 'mp3_classic_output', 'threads'] "
     "in the header"),
    ("text declared as a pointer", _drifted(_library.AudiodecPicture, "mime", ctypes.c_void_p),
     "struct AudiodecPicture.mime: const char* declared c_void_p"),
]


@pytest.mark.parametrize("label,structure,named", STRUCTURE_DRIFTS,
                         ids=[drift[0] for drift in STRUCTURE_DRIFTS])
def test_a_drifted_structure_is_named(declared, label, structure, named):
    problems = structure_problems(declared, {structure.__name__: structure})
    assert len(problems) == 1 and problems[0].startswith(named), problems


def test_a_drifted_constant_is_named(declared):
    copies = [("m", "E_DAMAGED", -7), ("m", "SAMPLE_F32", 1), ("m", "E_LOST", -99)]
    assert constant_problems(copies, declared) == [
        "m.E_DAMAGED is -7, AUDIODEC_E_DAMAGED is -6",
        "m.E_LOST: no AUDIODEC_E_LOST in include/audiodec.h"]


SNIPPET = """
#define AUDIODEC_API __attribute__((visibility("default")))
#define AUDIODEC_ANSWER 42
typedef struct Thing Thing; /* opaque */
typedef struct ThingOptions { uint32_t size; int a, b; int64_t total; } ThingOptions;
typedef struct ThingIo {
    int64_t (*read)(void* user, void* buffer, int64_t bytes);
    char tag[4];
} ThingIo;
enum { AUDIODEC_FIRST = -14, AUDIODEC_SECOND, AUDIODEC_THIRD = 0x10 };
AUDIODEC_API Thing* ThingOpen(const char* path, const ThingOptions* options,
                              int* error);  // two lines
AUDIODEC_API void ThingClose(Thing*);
AUDIODEC_API int ThingTagGet(const Thing* thing, int index, const char** name,
                             const char ** value);
AUDIODEC_API const char* ThingName(void);
AUDIODEC_API int ThingRun(Thing* thing, void (*progress)(void* user, int64_t done), void* user);
"""


def test_the_header_reader_reads_every_form_it_meets():
    read = c_header.parse(SNIPPET)
    assert read.functions == {
        "ThingOpen": c_header.Function("Thing*", ("const char*", "const ThingOptions*", "int*")),
        "ThingClose": c_header.Function("void", ("Thing*",)),
        "ThingTagGet": c_header.Function("int", ("const Thing*", "int", "const char**",
                                                 "const char**")),
        "ThingName": c_header.Function("const char*", ()),
        "ThingRun": c_header.Function("int", ("Thing*", "FN:void(void*,int64_t)", "void*")),
    }
    assert read.constants == {"AUDIODEC_ANSWER": 42, "AUDIODEC_FIRST": -14,
                              "AUDIODEC_SECOND": -13, "AUDIODEC_THIRD": 16}
    assert read.structs["ThingOptions"] == [
        c_header.Field("size", "uint32_t"), c_header.Field("a", "int"),
        c_header.Field("b", "int"), c_header.Field("total", "int64_t")]
    assert read.structs["ThingIo"] == [
        c_header.Field("read", "FN:int64_t(void*,void*,int64_t)"),
        c_header.Field("tag", "char[4]")]
    # How each C type may be declared: text, handles, out-parameters, the package's structures.
    known = {"ThingOptions": type("ThingOptions", (ctypes.Structure,), {"_fields_": []})}
    assert c_header.accepted("const char*", known) == [ctypes.c_char_p]
    assert c_header.accepted("Thing*", known) == [ctypes.c_void_p]
    assert c_header.accepted("const ThingOptions*", known) == [
        ctypes.POINTER(known["ThingOptions"])]
    assert c_header.accepted("int*", known) == [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    assert c_header.accepted("const char**", known) == [ctypes.c_void_p,
                                                        ctypes.POINTER(ctypes.c_char_p)]
    assert c_header.accepted("long double", known) is None
