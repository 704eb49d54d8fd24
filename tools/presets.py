#!/usr/bin/env python3
"""Lists the editions CMakePresets.json configures: one line per configure
preset that names itself an edition (vendor "ostrevan/edition", set or
inherited), as "NAME BUILD_DIR EDITION". Other presets, such as the checked
lanes, which build only part of the tree, are not editions.

usage: presets.py [--relative] SOURCE_DIR [NAME...]

BUILD_DIR is the preset's binaryDir, absolute (or, with --relative, relative
to SOURCE_DIR); EDITION is x86 or x64, from its toolchain file. A preset
takes what it does not set from the presets it inherits, the first of them
that has it; a dictionary (cacheVariables, vendor) is merged entry by entry,
its own entries first, then each inherited one's in that order.
Without NAMEs every edition is listed. A NAME is a preset's name or an
edition's (x86, x64: the first preset of that edition); one that is neither
fails, naming those there are.
"""

import json
import pathlib
import sys

# The toolchain file's processor, and the edition it makes.
EDITIONS = {"i686": "x86", "x86_64": "x64"}


def resolved(presets, name, seen=()):
    """The preset `name` with what it inherits filled in."""
    if name in seen:
        sys.exit(f"presets: preset '{name}' inherits itself")
    own = presets[name]
    merged = {}
    parents = own.get("inherits", [])
    for parent in [parents] if isinstance(parents, str) else parents:
        for key, value in resolved(presets, parent, seen + (name,)).items():
            if isinstance(value, dict) and isinstance(merged.get(key), dict):
                merged[key] = {**value, **merged[key]}  # an earlier parent's entry wins
            else:
                merged.setdefault(key, value)
    for key, value in own.items():
        if key == "hidden":
            continue
        if isinstance(value, dict) and isinstance(merged.get(key), dict):
            value = {**merged[key], **value}  # cacheVariables and the like, per entry
        merged[key] = value
    return merged


def editions(source, wanted, relative=False):
    data = json.loads((source / "CMakePresets.json").read_text(encoding="utf-8"))
    presets = {p["name"]: p for p in data["configurePresets"]}
    found = {}
    for name, preset in presets.items():
        if preset.get("hidden"):
            continue
        p = resolved(presets, name)
        if "ostrevan/edition" not in p.get("vendor", {}):
            continue
        macros = {"${sourceDir}": str(source), "${presetName}": name}
        binary_dir = p.get("binaryDir")
        if not binary_dir:
            sys.exit(f"presets: preset '{name}' names no binaryDir")
        toolchain = p.get("toolchainFile") or p.get("cacheVariables", {}).get(
            "CMAKE_TOOLCHAIN_FILE", "")
        if isinstance(toolchain, dict):  # {"type": ..., "value": ...}
            toolchain = toolchain.get("value", "")
        for macro, value in macros.items():
            binary_dir = binary_dir.replace(macro, value)
        path = pathlib.Path(binary_dir)
        if not path.is_absolute():
            path = source / path
        if relative:
            path = path.relative_to(source)
        processor = next((e for cpu, e in EDITIONS.items() if f"/{cpu}-" in f"/{toolchain}"), "?")
        found[name] = (str(path), processor)
    # An edition's name stands for its first preset, unless a preset has that name.
    by_edition = {}
    for name, (_, edition) in found.items():
        by_edition.setdefault(edition, name)
    chosen = []
    for name in wanted or found:
        name = name if name in found else by_edition.get(name, name)
        if name not in found:
            sys.exit(f"presets: no configure preset or edition '{name}' "
                     f"(have: {', '.join(found)}; editions: {', '.join(by_edition)})")
        chosen.append(name)
    return [(name, *found[name]) for name in chosen]


def main(argv):
    if "--help" in argv or "-h" in argv:
        print(__doc__.strip())
        return
    relative = "--relative" in argv
    args = [a for a in argv if a != "--relative"]
    if not args:
        sys.exit(__doc__.strip())
    for row in editions(pathlib.Path(args[0]).resolve(), args[1:], relative):
        print(*row)


if __name__ == "__main__":
    main(sys.argv[1:])
