#!/usr/bin/env python3
"""Lists the editions CMakePresets.json configures: one line per configure
preset that names itself an edition (vendor "ostrevan/edition", set or
inherited), as "NAME BUILD_DIR EDITION". Other presets, such as the checked
lanes, which build only part of the tree, are not editions.

    presets.py [--relative] SOURCE_DIR [NAME...]

BUILD_DIR is the preset's binaryDir, absolute (or, with --relative, relative
to SOURCE_DIR); EDITION is x86 or x64, from its toolchain file. A preset
takes what it does not set from the presets it inherits, in their order.
Without NAMEs every edition is listed; a NAME that is no such preset fails,
naming those there are.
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
    for name in wanted or found:
        if name not in found:
            sys.exit(f"presets: no configure preset '{name}' (have: {', '.join(found)})")
    return [(name, *found[name]) for name in wanted or found]


def main(argv):
    relative = "--relative" in argv
    args = [a for a in argv if a != "--relative"]
    if not args:
        sys.exit(__doc__.strip())
    for row in editions(pathlib.Path(args[0]).resolve(), args[1:], relative):
        print(*row)


if __name__ == "__main__":
    main(sys.argv[1:])
