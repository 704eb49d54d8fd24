#!/usr/bin/env bash
# Builds what is missing and runs every benchmark under Wine, one after the
# other, then prints one table of the figures and writes them as JSON to
# build/bench/results.json, with a copy named by the time of the run, so two
# runs or two commits can be compared. The previous results.json, when there
# is one, shows in the table's last column.
#
#   tools/bench.sh [--presses N]     N presses for the resource check (10000)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
presses=10000
while [ $# -gt 0 ]; do
  case "$1" in
    --presses) presses=$2; shift 2 ;;
    *) echo "usage: tools/bench.sh [--presses N]" >&2; exit 2 ;;
  esac
done

tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target runtime_bench press_bench startup_bench

out=build/bench
mkdir -p "$out"
stamp=$(date -u +%Y%m%dT%H%M%SZ)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s)
for run in "runtime_bench" "press_bench 300 $presses 400" "startup_bench 150"; do
  set -- $run
  echo "== $*" >&2
  tools/wine-run --timeout 900 "build/bin/$1.exe" "${@:2}" | tee "$out/$1.log" | grep --line-buffered -v '^FIGURE \|^VALUE ' >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
seconds=$(( $(date +%s) - start ))

python3 - "$out" "$stamp" "$seconds" "$load_before" "$load_after" <<'PY'
import json, os, subprocess, sys
out, stamp, seconds, load_before, load_after = sys.argv[1:]
figures, values = {}, {}
for name in ("runtime_bench", "press_bench", "startup_bench"):
    for line in open(os.path.join(out, name + ".log"), encoding="utf-8", errors="replace"):
        f = line.split()
        if len(f) == 6 and f[0] == "FIGURE":
            figures[f[1]] = {"median": float(f[2]), "q1": float(f[3]), "q3": float(f[4]),
                             "target": float(f[5]) or None}
        elif len(f) == 3 and f[0] == "VALUE":
            values[f[1]] = float(f[2])
try:
    commit = subprocess.run(["git", "describe", "--always", "--dirty"], capture_output=True,
                            text=True, check=True).stdout.strip()
except (OSError, subprocess.CalledProcessError):
    commit = None
results = {"time": stamp, "commit": commit, "seconds": int(seconds), "cpus": os.cpu_count(),
           "load_before": load_before, "load_after": load_after,
           "figures": figures, "values": values}
latest = os.path.join(out, "results.json")
previous = None
if os.path.exists(latest):
    with open(latest) as f:
        previous = json.load(f)

def before(group, key, field=None):
    if not previous or key not in previous.get(group, {}):
        return ""
    v = previous[group][key]
    return "%.3f" % (v[field] if field else v)

print("%-24s %8s %17s %8s %8s %9s" % ("figure", "median", "IQR", "target", "met", "previous"))
for key, v in figures.items():
    target = v["target"]
    met = "" if target is None else ("yes" if v["median"] <= target else "NO")
    print("%-24s %8.3f  [%6.3f .. %6.3f] %8s %8s %9s" % (
        key, v["median"], v["q1"], v["q3"], "%.2f" % target if target else "", met,
        before("figures", key, "median")))
for key, v in values.items():
    print("%-24s %8.1f %17s %8s %8s %9s" % (key, v, "", "", "", before("values", key)))
for what in ("handles", "gdi_objects", "user_objects", "commit_bytes"):
    b, a = values.get(what + "_before"), values.get(what + "_after")
    if b is not None and a is not None:
        note = " (not measurable here)" if b == 0 else ""
        # The loader's and the heap's own bookkeeping may move the commit by
        # a page or two between two readings.
        slack = values.get("commit_slack_bytes", 0) if what == "commit_bytes" else 0
        print("%-24s %s after %d presses%s" % (
            what, "unchanged" if abs(a - b) <= slack else "CHANGED by %+d" % (a - b),
            values.get("leak_presses", 0), note))
print("run: %s s, load average %s before, %s after, %s processors" % (
    seconds, load_before, load_after, os.cpu_count()))
for path in (latest, os.path.join(out, "results-%s.json" % stamp)):
    with open(path, "w") as f:
        json.dump(results, f, indent=2)
print("written: %s and results-%s.json" % (latest, stamp))
PY
