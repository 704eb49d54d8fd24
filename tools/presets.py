#!/usr/bin/env python3
"""Lists the editions CMakePresets.json configures: one line per configure
preset that names itself an edition (vendor "ostrevan/edition", set or
inherited), as "NAME BUILD_DIR EDITION". Other presets, such as the checked
lanes, which build only part of the tree, are not editions.

usage: presets.py [--relative] SOURCE_DIR [NAME...]
       presets.py [--relative] --facts FACT[,FACT...] SOURCE_DIR [NAME...]
       presets.py [--relative] --checked SOURCE_DIR [NAME...]

BUILD_DIR is the preset's binaryDir, absolute (or, with --relative, relative
to SOURCE_DIR); EDITION is the edition's name (x86, x64), the value of its
"ostrevan/edition". A preset takes what it does not set from the presets it
inherits, the first of them that has it; a dictionary (cacheVariables,
vendor) is merged entry by entry, its own entries first, then each inherited
one's in that order.
Without NAMEs every edition is listed. A NAME is a preset's name or an
edition's (x86, x64: the first preset of that edition); one that is neither
fails, naming those there are.

--facts prints the facts named, in that order, instead of the three columns:
preset, build-dir and edition, and the edition's own facts from the vendor
entries of its preset, "ostrevan/FACT": processor (the name of its
per-processor files), wine-arch (the Wine prefix it runs in) and pe-machine
(the machine type in its images' headers). A preset that lacks a fact asked
for fails.
--checked lists the checked lanes instead of the editions: the presets that
name the edition they check (vendor "ostrevan/checked"), as "NAME BUILD_DIR
EDITION"; a NAME is the lane's preset or the edition it checks.
"""

import json
import pathlib
import sys

# Facts every preset has by its place in the file rather than by a vendor entry.
OWN_FACTS = ("preset", "build-dir", "edition")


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


def editions(source, wanted, relative=False, facts=OWN_FACTS, kind="ostrevan/edition"):
    data = json.loads((source / "CMakePresets.json").read_text(encoding="utf-8"))
    presets = {p["name"]: p for p in data["configurePresets"]}
    found = {}
    for name, preset in presets.items():
        if preset.get("hidden"):
            continue
        p = resolved(presets, name)
        vendor = p.get("vendor", {})
        if kind not in vendor:
            continue
        edition = vendor[kind]
        if not isinstance(edition, str) or not edition or " " in edition:
            sys.exit(f"presets: preset '{name}' gives \"{kind}\" no edition's name")
        macros = {"${sourceDir}": str(source), "${presetName}": name}
        binary_dir = p.get("binaryDir")
        if not binary_dir:
            sys.exit(f"presets: preset '{name}' names no binaryDir")
        for macro, value in macros.items():
            binary_dir = binary_dir.replace(macro, value)
        path = pathlib.Path(binary_dir)
        if not path.is_absolute():
            path = source / path
        if relative:
            path = path.relative_to(source)
        row = {"preset": name, "build-dir": str(path), "edition": edition}
        for fact in facts:
            if fact in OWN_FACTS:
                continue
            value = vendor.get(f"ostrevan/{fact}")
            if not isinstance(value, str) or not value or " " in value:
                sys.exit(f"presets: preset '{name}' names no {fact} "
                         f"(vendor \"ostrevan/{fact}\")")
            row[fact] = value
        found[name] = row
    # An edition's name stands for its first preset, unless a preset has that name.
    by_edition = {}
    for name, row in found.items():
        by_edition.setdefault(row["edition"], name)
    chosen = []
    for name in wanted or found:
        name = name if name in found else by_edition.get(name, name)
        if name not in found:
            sys.exit(f"presets: no configure preset or edition '{name}' "
                     f"(have: {', '.join(found)}; editions: {', '.join(by_edition)})")
        chosen.append(name)
    return [tuple(found[name][fact] for fact in facts) for name in chosen]


def main(argv):
    if "--help" in argv or "-h" in argv:
        print(__doc__.strip())
        return
    args = list(argv)
    relative = "--relative" in args
    args = [a for a in args if a != "--relative"]
    kind = "ostrevan/edition"
    if "--checked" in args:
        kind = "ostrevan/checked"
        args.remove("--checked")
    facts = OWN_FACTS
    if "--facts" in args:
        at = args.index("--facts")
        if at + 1 >= len(args):
            sys.exit("presets: --facts names no fact")
        facts = tuple(args[at + 1].split(","))
        del args[at:at + 2]
        if not all(facts):
            sys.exit(f"presets: --facts '{','.join(facts)}' names an empty fact")
    if not args:
        sys.exit(__doc__.strip())
    for row in editions(pathlib.Path(args[0]).resolve(), args[1:], relative, facts, kind):
        print(*row)


if __name__ == "__main__":
    main(sys.argv[1:])
