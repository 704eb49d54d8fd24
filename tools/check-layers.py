#!/usr/bin/env python3
"""Fails when a source file includes something above its own layer.

    check-layers.py [SOURCE_DIR]

The layers, lowest first: Windows and the toolchain's headers; runtime/;
forms/; host/ and library/, the images that ship; tests/, bench/ and tools/,
which may include anything. Krellix (library/) links the kernel only and
includes nothing of ours.

Inside forms/ each unit has a rank (FORMS_ORDER). A unit may include units
of a lower rank and its own header; units of equal rank are peers and know
nothing of each other. A file in forms/ that is not in the order fails too,
so a new unit is placed once, here.

Inside runtime/ every unit has a rank the same way (RUNTIME_ORDER), and a
file there that is not in the order fails too. The look-up of a system
function and the thread-end callbacks are the floor, strings and libraries
stand on them; the messages and the classes stand on the strings, formatting
on the classes; the region asks the fault table, which names the classes
and the messages, and the stack guard, which keeps an overflow catchable.
The region's per-processor parts (its handler and frame, fault_guard_CPU,
and the frame layout its assembly includes, CPU_frame, for each processor
in PROCESSORS) and its start-up (fault_guard_startup) are the region's unit, so no unit below the region reaches
into one of them.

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
    ["thread_block", "system_function", "thread_end"],
    ["ustring", "dynlib"],
    ["messages"],
    ["exceptions"],
    ["format"],
    ["fault_table", "stack_guard"],
    ["fault_guard"],
]

# The processors the region has parts for, as its files name them.
PROCESSORS = ["i386", "x64"]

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
    """The runtime unit a file of that stem belongs to: the region for its
    per-processor parts and its start-up, else the stem itself."""
    if stem == "fault_guard_startup":
        return "fault_guard"
    for cpu in PROCESSORS:
        if stem == f"thread_block_{cpu}":
            return "thread_block"
    for cpu in PROCESSORS:
        if stem in (f"fault_guard_{cpu}", f"{cpu}_frame"):
            return "fault_guard"
    return stem


def runtime_rank():
    return {unit: rank for rank, units in enumerate(RUNTIME_ORDER) for unit in units}


def check(root):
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
    problems = check(root.resolve())
    for p in problems:
        print(p)
    if problems:
        print(f"check-layers: {len(problems)} include(s) against the layer order", file=sys.stderr)
        return 1
    print("check-layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
