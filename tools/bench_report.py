#!/usr/bin/env python3
"""The benchmark report: reads each edition's benchmark logs, prints one table
with the editions side by side (the previous run's figures in the last
columns) and writes the figures as JSON to OUT/results.json and
OUT/results-STAMP.json.

    bench_report.py OUT STAMP SECONDS LOAD_BEFORE LOAD_AFTER EDITION...

The logs are OUT/EDITION/{runtime,press,startup}_bench.log; their FIGURE
and VALUE lines carry the figures. tools/bench.sh runs the benchmarks and
then this.
"""
import json, os, subprocess, sys
if sys.argv[1:2] in (["-h"], ["--help"]):
    print(__doc__.strip())
    sys.exit(0)
if len(sys.argv) < 7:
    sys.exit("usage: bench_report.py OUT STAMP SECONDS LOAD_BEFORE LOAD_AFTER EDITION...")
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
# The first column as wide as the longest key.
key_width = max([24] + [len(k) for k in figure_keys + value_keys])
head = "%-*s" % (key_width, "figure")
for e in editions:
    head += " %8s %17s %4s" % (e + " med", "IQR", "met")
head += " %7s" % "target"
for e in editions:
    head += " %9s" % (e + " prev")
print(head)
for key in figure_keys:
    line, target = "%-*s" % (key_width, key), None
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
    line = "%-*s" % (key_width, key)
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
