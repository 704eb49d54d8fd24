#!/usr/bin/env python3
"""Fails when a source file includes something above its own layer, or
writes a processor instruction outside the processor chain.

    check-layers.py [SOURCE_DIR]

The layers, lowest first: Windows and the toolchain's headers; runtime/;
forms/; host/ and library/, the images that ship; tests/, bench/ and tools/,
which may include anything. Krellix (library/) links the kernel only and
includes nothing of ours but the floating-point modes' header, which is
inline code and links nothing.

Inside forms/ each unit has a rank (FORMS_ORDER). A unit may include units
of a lower rank and its own header; units of equal rank are peers and know
nothing of each other. A file in forms/ that is not in the order fails too,
so a new unit is placed once, here.

Inside runtime/ every unit has a rank the same way (RUNTIME_ORDER), and a
file there that is not in the order fails too. The look-up of a system
function, the thread-end callbacks and the floating-point modes are the
floor, strings and libraries stand on them; the messages and the classes
stand on the strings, formatting on the classes; the region asks the fault
table, which names the classes and the messages, and the stack guard, which
keeps an overflow catchable. Every region_* file (the region's
per-processor handler and frame, its start-up, what the processors that
unwind by tables share) and the frame layout its assembly includes
(CPU_frame, for each processor that cmake/Processor.cmake has a row for) are
the region's unit, so no unit below the region reaches into one of them;
likewise fp_modes_* is the floating-point modes' and thread_block_* the
thread block's.

Processor instructions in the region and in the library's start-up live
behind one processor chain, in runtime/fp_modes.h, which ends in #error for
a processor it does not know. A shared file of the region or of the
floating-point modes (one not named for a processor), or a C/C++ file of
library/, that writes inline assembly or an x86 builtin fails, as a new
processor would trip over it as an assembler error far from the chain; so
does a chain file without its #error.

Quoted includes in runtime/ and forms/ carry their layer ("forms/control.h");
one without it fails, as it would dodge the check. So does one elsewhere
that names a file of runtime/ or forms/ without its folder.
"""

import pathlib
import re
import sys

# Lowest first; units on one line are peers.
FORMS_ORDER = [
    ["component"],
    ["form_stream"],
    ["registry"],
    ["published"],
    ["graphics", "line_list", "window_map"],
    ["control"],
    ["form_loader"],
    ["button", "memo"],
    ["forms"],
    ["application"],
]

# Lowest first, as FORMS_ORDER.
RUNTIME_ORDER = [
    ["thread_block", "system_function", "thread_end", "fp_modes", "startup_order"],
    ["ustring", "dynlib", "thread_slots", "fiber_slots"],
    ["messages"],
    ["exceptions"],
    ["format"],
    ["fault_table", "stack_guard"],
    ["region"],
]

# The processors the region has parts for, as its files name them: the
# rows of cmake/Processor.cmake, read by check().
PROCESSORS = []
PROCESSOR_ROW = re.compile(r"^ostrevan_processor\((\w+)", re.MULTILINE)

# The one file allowed processor instructions among the shared files, and
# the one file of ours the library may include.
PROCESSOR_CHAIN = "runtime/fp_modes.h"
# The units whose shared files may hold no processor instruction.
PROCESSOR_FREE_UNITS = {"region", "fp_modes"}
CXX_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}
# An inline-assembly statement or an x86 builtin; comments are blanked first.
PROCESSOR_INSTRUCTION = re.compile(r"\b(?:__asm__|__asm|asm)\b|\b__builtin_ia32_\w*")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.DOTALL)

# What each folder may include of ours.
ALLOWED = {
    "runtime": {"runtime"},
    "forms": {"runtime", "forms"},
    "library": set(),
    "host": {"runtime", "forms", "host"},
}

SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".S", ".s", ".inc", ".rc"}
# Blanks, not \s: a match that began on an earlier, empty line would carry
# that line's number.
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)


def forms_rank():
    return {unit: rank for rank, units in enumerate(FORMS_ORDER) for unit in units}


def runtime_unit(stem):
    """The runtime unit a file of that stem belongs to: the unit its name
    starts with for a part of the region, the floating-point modes or the
    thread block, the region for a processor's frame layout, else the stem
    itself."""
    for unit in ("region", "fp_modes", "thread_block"):
        if stem.startswith(unit + "_"):
            return unit
    if any(stem == f"{cpu}_frame" for cpu in PROCESSORS):
        return "region"
    return stem


def per_processor(stem):
    """Whether a file of that stem is one processor's own."""
    return any(stem.endswith(f"_{cpu}") or stem == f"{cpu}_frame" for cpu in PROCESSORS)


def processor_problems(name, folder, unit, path, text):
    """A shared file's processor instructions outside the chain, and a
    chain without its #error."""
    if path.suffix not in CXX_SUFFIXES:
        return []
    if name == PROCESSOR_CHAIN:
        if not re.search(r"^[ \t]*#[ \t]*else\b[^\n]*\n[ \t]*#[ \t]*error\b", text, re.MULTILINE):
            return [f"{name}: the processor chain does not end in #error"]
        return []
    shared = folder == "library" or (
        folder == "runtime" and unit in PROCESSOR_FREE_UNITS and not per_processor(path.stem))
    if not shared:
        return []
    # Blanked, not removed, so that a match keeps its line.
    code = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    return [
        f"{name}:{code.count(chr(10), 0, m.start()) + 1}: {m.group(0)}: a processor instruction "
        f"outside the processor chain ({PROCESSOR_CHAIN})"
        for m in PROCESSOR_INSTRUCTION.finditer(code)
    ]


def runtime_rank():
    return {unit: rank for rank, units in enumerate(RUNTIME_ORDER) for unit in units}


def processors(root):
    """The processors cmake/Processor.cmake has rows for, or none."""
    table = root / "cmake" / "Processor.cmake"
    if not table.is_file():
        return []
    return PROCESSOR_ROW.findall(table.read_text(encoding="utf-8"))


def check(root):
    PROCESSORS[:] = processors(root)
    ranks = forms_rank()
    runtime_ranks = runtime_rank()
    problems = []
    for folder, allowed in ALLOWED.items():
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            name = path.relative_to(root).as_posix()
            unit = path.stem
            if folder == "forms" and unit not in ranks:
                problems.append(f"{name}: the unit {unit} has no place in the forms order")
                continue
            if folder == "runtime":
                unit = runtime_unit(unit)
                if unit not in runtime_ranks:
                    problems.append(f"{name}: the unit {unit} has no place in the runtime order")
                    continue
            text = path.read_text(encoding="utf-8", errors="replace")
            problems += processor_problems(name, folder, unit, path, text)
            for line_no, target in (
                (text.count("\n", 0, m.start()) + 1, m.group(1)) for m in INCLUDE.finditer(text)
            ):
                where = f"{name}:{line_no}: #include \"{target}\""
                parts = target.split("/")
                if ".." in parts:
                    problems.append(f"{where}: a path that climbs out of its folder")
                    continue
                layer = parts[0] if len(parts) > 1 else None
                if layer is None:
                    # A file beside this one (host/Unit1.h, a build-tree
                    # resource): only where the folder is its own layer,
                    # and never a file of runtime/ or forms/ by its bare name.
                    if folder in ("runtime", "forms"):
                        problems.append(f"{where}: name the layer (\"{folder}/{target}\")")
                    elif not (path.parent / target).exists():
                        for other in ("runtime", "forms"):
                            if (root / other / target).is_file():
                                problems.append(f"{where}: name the layer (\"{other}/{target}\")")
                                break
                    continue
                if folder == "library" and target == PROCESSOR_CHAIN:
                    continue
                if layer not in allowed:
                    problems.append(f"{where}: {folder}/ may not include {layer}/")
                    continue
                if folder == "forms" and layer == "forms":
                    other = pathlib.PurePosixPath(target).stem
                    if other not in ranks:
                        problems.append(f"{where}: the unit {other} has no place in the forms order")
                    elif other != unit and ranks[other] >= ranks[unit]:
                        how = "a peer" if ranks[other] == ranks[unit] else "above it"
                        problems.append(f"{where}: {other} is {how} in the forms order")
                if folder == "runtime" and layer == "runtime":
                    stem = pathlib.PurePosixPath(target).stem
                    other = runtime_unit(stem)
                    if other not in runtime_ranks:
                        problems.append(f"{where}: the unit {other} has no place in the runtime order")
                    elif other != unit and runtime_ranks[other] >= runtime_ranks[unit]:
                        what = other if stem == other else f"{stem}, a part of {other},"
                        how = "a peer of" if runtime_ranks[other] == runtime_ranks[unit] else "above"
                        problems.append(f"{where}: {what} is {how} {unit} in the runtime order")
    return problems


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    # A tree that is not there has no include to check: passing it would
    # report a check that never ran.
    if not (root / "runtime").is_dir():
        print(f"check-layers: {root} holds no runtime/ folder: not a source tree", file=sys.stderr)
        return 2
    if not processors(root):
        print(f"check-layers: {root}/cmake/Processor.cmake names no processor", file=sys.stderr)
        return 2
    problems = check(root.resolve())
    for p in problems:
        print(p)
    if problems:
        print(f"check-layers: {len(problems)} finding(s) against the layer rules", file=sys.stderr)
        return 1
    print("check-layers: every include points down, every processor instruction is in the chain")
    return 0


if __name__ == "__main__":
    sys.exit(main())
