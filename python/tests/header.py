"""include/audiodec.h read as data: its exported functions, enum constants and structs, and the
ctypes types each C type may be declared as."""

from __future__ import annotations

import ctypes
import re
from typing import Any, Dict, List, NamedTuple, Optional, Sequence, Tuple


class Function(NamedTuple):
    result: str
    arguments: Tuple[str, ...]  # C types without parameter names


class Field(NamedTuple):
    name: str
    type: str  # a C type, or "FN:result(arguments)" for a function pointer


class Header(NamedTuple):
    functions: Dict[str, Function]
    constants: Dict[str, int]
    structs: Dict[str, List[Field]]


def _without_comments(text: str) -> str:
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def _closing(text: str, opening: int) -> int:
    """The index of the parenthesis that closes the one at ``opening``."""
    depth = 0
    for index in range(opening, len(text)):
        if text[index] == "(":
            depth += 1
        elif text[index] == ")":
            depth -= 1
            if depth == 0:
                return index
    raise ValueError(f"unbalanced parentheses after {text[opening:opening + 60]!r}")


def _split_top(text: str) -> List[str]:
    """Comma-separated parts, commas inside parentheses kept."""
    parts, depth, start = [], 0, 0
    for index, char in enumerate(text):
        depth += char == "("
        depth -= char == ")"
        if char == "," and depth == 0:
            parts.append(text[start:index])
            start = index + 1
    parts.append(text[start:])
    return [part.strip() for part in parts if part.strip()]


def normal_type(text: str) -> str:
    """'const char *' -> 'const char*': one space between words, stars bound to the type."""
    text = re.sub(r"\s*\*\s*", "*", text.strip())
    return re.sub(r"\s+", " ", text)


def _parameter_type(parameter: str) -> str:
    """A parameter's type without its name ('const void* data' -> 'const void*')."""
    pointer = re.fullmatch(r"(.+?)\(\s*\*\s*\w*\s*\)\s*\((.*)\)", parameter, flags=re.S)
    if pointer:
        return _function_pointer(pointer.group(1), pointer.group(2))
    parameter = normal_type(parameter)
    words = re.fullmatch(r"(.*?[\w*])\s*\b(\w+)", parameter)
    if words and words.group(2) not in _TYPE_WORDS and not words.group(1).endswith(("struct",)):
        return normal_type(words.group(1))
    return parameter


_TYPE_WORDS = {"void", "int", "char", "bool", "float", "double", "long", "short", "unsigned",
               "signed", "const", "size_t", "char16_t", "int8_t", "int16_t", "int32_t", "int64_t",
               "uint8_t", "uint16_t", "uint32_t", "uint64_t"}


def _function_pointer(result: str, arguments: str) -> str:
    types = [] if arguments.strip() in ("", "void") else [_parameter_type(part) for part
                                                          in _split_top(arguments)]
    return f"FN:{normal_type(result)}({','.join(types)})"


def _functions(text: str) -> Dict[str, Function]:
    text = re.sub(r"^\s*#.*$", " ", text, flags=re.M)  # the macro's own definition
    functions = {}
    for match in re.finditer(r"\bAUDIODEC_API\s+([^;{}()]*?)\b(\w+)\s*\(", text):
        opening = match.end() - 1
        closing = _closing(text, opening)
        arguments = text[opening + 1:closing].strip()
        types = () if arguments in ("", "void") else tuple(
            _parameter_type(part) for part in _split_top(arguments))
        functions[match.group(2)] = Function(normal_type(match.group(1)), types)
    return functions


def _constants(text: str) -> Dict[str, int]:
    constants: Dict[str, int] = {}
    for body in re.findall(r"\benum\b[^{;]*\{(.*?)\}", text, flags=re.S):
        following = 0
        for entry in _split_top(body):
            name, _, value = (part.strip() for part in entry.partition("="))
            if value:
                following = _value(value, constants)
            constants[name] = following
            following += 1
    for name, value in re.findall(r"^\s*#\s*define\s+(AUDIODEC_\w+)\s+(\(?-?\w+\)?)\s*$", text,
                                  flags=re.M):
        try:
            constants[name] = _value(value, constants)
        except ValueError:
            pass  # not a number (AUDIODEC_API)
    return constants


def _value(text: str, known: Dict[str, int]) -> int:
    text = text.strip().strip("()").strip()
    if text in known:
        return known[text]
    return int(text.rstrip("uUlL"), 0)


def _structs(text: str) -> Dict[str, List[Field]]:
    structs = {}
    for name, body in re.findall(r"\btypedef\s+struct\s+(\w+)\s*\{(.*?)\}\s*\w+\s*;", text,
                                 flags=re.S):
        fields = []
        for declaration in (part.strip() for part in body.split(";")):
            if not declaration:
                continue
            pointer = re.fullmatch(r"(.+?)\(\s*\*\s*(\w+)\s*\)\s*\((.*)\)", declaration, re.S)
            if pointer:
                fields.append(Field(pointer.group(2),
                                    _function_pointer(pointer.group(1), pointer.group(3))))
                continue
            array = re.fullmatch(r"(.+?)\b(\w+)\s*\[\s*(\w+)\s*\]", declaration, flags=re.S)
            if array:
                fields.append(Field(array.group(2),
                                    f"{normal_type(array.group(1))}[{array.group(3)}]"))
                continue
            plain = re.fullmatch(r"(.+?[\s*])(\w+(?:\s*,\s*\w+)*)", declaration, flags=re.S)
            if plain is None:
                raise ValueError(f"struct {name}: cannot read the field {declaration!r}")
            kind, names = plain.groups()
            fields.extend(Field(field.strip(), normal_type(kind)) for field in names.split(","))
        structs[name] = fields
    return structs


def parse(text: str) -> Header:
    text = _without_comments(text)
    return Header(_functions(text), _constants(text), _structs(text))


_SCALARS = {
    "int": ctypes.c_int, "unsigned int": ctypes.c_uint, "bool": ctypes.c_bool,
    "char": ctypes.c_char, "float": ctypes.c_float, "double": ctypes.c_double,
    "size_t": ctypes.c_size_t, "int8_t": ctypes.c_int8, "int16_t": ctypes.c_int16,
    "int32_t": ctypes.c_int32, "int64_t": ctypes.c_int64, "uint8_t": ctypes.c_uint8,
    "uint16_t": ctypes.c_uint16, "uint32_t": ctypes.c_uint32, "uint64_t": ctypes.c_uint64,
}


def accepted(c_type: str, structures: Dict[str, Any]) -> Optional[Sequence[Any]]:
    """The ctypes declarations that pass what ``c_type`` means, or None when the C type is not
    one this mapping knows. ``structures`` are the package's ctypes.Structure classes by name.

    Text (const char*, and const char16_t*, which the package passes as UTF-16 bytes) is
    c_char_p; a pointer to a structure the package declares is a POINTER to it; any other
    pointer (a handle, a buffer to fill) is c_void_p or a POINTER to what it points at.
    """
    c_type = normal_type(c_type)
    if c_type == "void":
        return [None]
    if c_type.startswith("FN:"):
        return None  # compared through their own result and arguments
    if not c_type.endswith("*"):
        scalar = _SCALARS.get(c_type.replace("const ", ""))
        return None if scalar is None else [scalar]
    target = c_type[:-1].replace("const ", "").strip()
    if c_type in ("const char*", "const char16_t*"):
        return [ctypes.c_char_p]
    if target in structures:
        return [ctypes.POINTER(structures[target])]
    if target.endswith("*"):  # an out-parameter of a pointer: text or anything else
        inner = [ctypes.c_char_p] if target == "char*" else [ctypes.c_void_p]
    else:
        inner = accepted(target, structures) or []
    return [ctypes.c_void_p] + [ctypes.POINTER(kind) for kind in inner if kind is not None]
