#!/usr/bin/env bash
# Builds what is missing and runs every benchmark under Wine, one after the
# other, for each edition (x86 in build/, x64 in build-x64/), then prints one
# table with the editions side by side and writes the figures as JSON to
# build/bench/results.json, with a copy named by the time of the run, so two
# runs or two commits can be compared. The previous results.json, when there
# is one, shows in the table's last columns.
#
#   tools/bench.sh [--presses N] [PRESET...]
#
# N presses for the resource check (10000); each PRESET is one edition
# (default: both, default and x64).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
presses=10000
presets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --presses) presses=$2; shift 2 ;;
    default|x64) presets+=("$1"); shift ;;
    *) echo "usage: tools/bench.sh [--presses N] [default|x64...]" >&2; exit 2 ;;
  esac
done
[ ${#presets[@]} -gt 0 ] || presets=(default x64)

tools/setup.sh
out=build/bench
mkdir -p "$out"
stamp=$(date -u +%Y%m%dT%H%M%SZ)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s)
editions=()
for preset in "${presets[@]}"; do
  # The edition's name and build folder; its logs go to build/bench/<edition>/.
  case "$preset" in
    default) edition=x86 tree=build ;;
    x64) edition=x64 tree=build-x64 ;;
  esac
  editions+=("$edition")
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target runtime_bench press_bench startup_bench
  mkdir -p "$out/$edition"
  for run in "runtime_bench" "press_bench 300 $presses 400" "startup_bench 150"; do
    set -- $run
    echo "== $edition: $*" >&2
    tools/wine-run --timeout 900 "$tree/bin/$1.exe" "${@:2}" | tee "$out/$edition/$1.log" |
      grep --line-buffered -v '^FIGURE \|^VALUE ' >&2
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
seconds=$(( $(date +%s) - start ))

python3 - "$out" "$stamp" "$seconds" "$load_before" "$load_after" "${editions[@]}" <<'PY'
import json, os, subprocess, sys
out, stamp, seconds, load_before, load_after = sys.argv[1:6]
editions = sys.argv[6:]

def read(edition):
    figures, values = {}, {}
    for name in ("runtime_bench", "press_bench", "startup_bench"):
        path = os.path.join(out, edition, name + ".log")
        for line in open(path, encoding="utf-8", errors="replace"):
            f = line.split()
            if len(f) == 6 and f[0] == "FIGURE":
                figures[f[1]] = {"median": float(f[2]), "q1": float(f[3]), "q3": float(f[4]),
                                 "target": float(f[5]) or None}
            elif len(f) == 3 and f[0] == "VALUE":
                values[f[1]] = float(f[2])
    return {"figures": figures, "values": values}

runs = {e: read(e) for e in editions}
try:
    commit = subprocess.run(["git", "describe", "--always", "--dirty"], capture_output=True,
                            text=True, check=True).stdout.strip()
except (OSError, subprocess.CalledProcessError):
    commit = None
results = {"time": stamp, "commit": commit, "seconds": int(seconds), "cpus": os.cpu_count(),
           "load_before": load_before, "load_after": load_after, "editions": runs}
# The first edition's figures also at the top level, where earlier runs kept
# their only edition's.
results.update(runs[editions[0]])
latest = os.path.join(out, "results.json")
previous = None
if os.path.exists(latest):
    with open(latest) as f:
        previous = json.load(f)

def before(edition, group, key, field=None):
    if not previous:
        return ""
    if "editions" in previous:
        old = previous["editions"].get(edition, {})
    else:
        old = previous if edition == "x86" else {}
    if key not in old.get(group, {}):
        return ""
    v = old[group][key]
    return "%.3f" % (v[field] if field else v)

figure_keys = list(dict.fromkeys(k for e in editions for k in runs[e]["figures"]))
value_keys = list(dict.fromkeys(k for e in editions for k in runs[e]["values"]))
head = "%-24s" % "figure"
for e in editions:
    head += " %8s %17s %4s" % (e + " med", "IQR", "met")
head += " %7s" % "target"
for e in editions:
    head += " %9s" % (e + " prev")
print(head)
for key in figure_keys:
    line, target = "%-24s" % key, None
    for e in editions:
        v = runs[e]["figures"].get(key)
        if v is None:
            line += " %8s %17s %4s" % ("", "", "")
            continue
        target = target or v["target"]
        met = "" if v["target"] is None else ("yes" if v["median"] <= v["target"] else "NO")
        line += " %8.3f  [%6.3f .. %6.3f] %4s" % (v["median"], v["q1"], v["q3"], met)
    line += " %7s" % ("%.2f" % target if target else "")
    for e in editions:
        line += " %9s" % before(e, "figures", key, "median")
    print(line)
for key in value_keys:
    line = "%-24s" % key
    for e in editions:
        v = runs[e]["values"].get(key)
        line += " %8s %17s %4s" % ("" if v is None else "%.1f" % v, "", "")
    line += " %7s" % ""
    for e in editions:
        line += " %9s" % before(e, "values", key)
    print(line)
for e in editions:
    values = runs[e]["values"]
    for what in ("handles", "gdi_objects", "user_objects", "commit_bytes"):
        b, a = values.get(what + "_before"), values.get(what + "_after")
        if b is not None and a is not None:
            note = " (not measurable here)" if b == 0 else ""
            # The loader's and the heap's own bookkeeping may move the commit by
            # a page or two between two readings.
            slack = values.get("commit_slack_bytes", 0) if what == "commit_bytes" else 0
            print("%s: %-20s %s after %d presses%s" % (
                e, what, "unchanged" if abs(a - b) <= slack else "CHANGED by %+d" % (a - b),
                values.get("leak_presses", 0), note))
print("run: %s s, load average %s before, %s after, %s processors" % (
    seconds, load_before, load_after, os.cpu_count()))
for path in (latest, os.path.join(out, "results-%s.json" % stamp)):
    with open(path, "w") as f:
        json.dump(results, f, indent=2)
print("written: %s and results-%s.json" % (latest, stamp))
PY
