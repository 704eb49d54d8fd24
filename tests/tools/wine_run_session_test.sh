#!/usr/bin/env bash
# Runs in a prefix's session (tools/wine-run --in-session) pay Wine's start
# once: a run finds the one before it's wineserver and display. Each run ends
# the processes it started, a run ends what a killed run before it left
# behind, and neither touches the session's own processes; --end-session
# leaves nothing of the prefix running.
#
#   wine_run_session_test.sh WINE_RUN PREFIX ARCH
set -uo pipefail
runner=$1
prefix=$(cd "$2" 2>/dev/null && pwd || echo "$2")
arch=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch
run() { "$runner" --prefix "$prefix" --arch "$arch" --in-session "$@"; }

# The processes of the prefix: the wineserver's, how many notepads, and how
# many processes of the prefix there are, this script and its caller aside.
cat >"$scratch/procs.sh" <<'SCRIPT'
server= notepads=0 all=0
for f in $(grep -lzxF -- "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null); do
  p=${f#/proc/}
  p=${p%/environ}
  [ "$p" = $$ ] || [ "$p" = $PPID ] || all=$((all + 1))
  case "$(readlink "/proc/$p/exe" 2>/dev/null)" in */wineserver*) server=$p ;; esac
  tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -qi 'notepad\.exe' && notepads=$((notepads + 1))
done
echo "${server:-none} $notepads $all"
SCRIPT
# What a run sees: its display, the server, the notepads.
cat >"$scratch/look.sh" <<'SCRIPT'
#!/usr/bin/env bash
echo "$DISPLAY $(bash "$(dirname "$0")/procs.sh" "$WINEPREFIX")"
SCRIPT
# A run that leaves a window open when it ends.
cat >"$scratch/leave.sh" <<'SCRIPT'
#!/usr/bin/env bash
wine notepad >/dev/null 2>&1 </dev/null &
sleep 2
SCRIPT
# A run that is killed (its runner, without warning) with a window open.
cat >"$scratch/killed.sh" <<'SCRIPT'
#!/usr/bin/env bash
wine notepad >/dev/null 2>&1 </dev/null &
sleep 2
# The runner is the parent of the timeout that started this script.
kill -KILL "$(ps -o ppid= -p "$PPID" | tr -d ' ')"
SCRIPT
chmod +x "$scratch"/*.sh

read -r display1 server1 _ all1 < <(run "$scratch/look.sh")
check "a run's session has a wineserver" yes "$([ "$server1" != none ] && echo yes || echo no)"
check "a run's session has processes of the prefix" yes "$([ "${all1:-0}" -gt 0 ] && echo yes || echo no)"
run "$scratch/leave.sh"
read -r _ notepads _ < <(bash "$scratch/procs.sh" "$prefix")
check "a run ends the window it left open" 0 "$notepads"
read -r display2 server2 _ < <(run "$scratch/look.sh")
check "a run finds the session's display" "$display1" "$display2"
check "a run finds the session's wineserver, which the run before left running" "$server1" "$server2"

run "$scratch/killed.sh"
# The killed run's window is still there for the next run to end.
for _ in $(seq 20); do
  read -r _ left _ < <(bash "$scratch/procs.sh" "$prefix")
  [ "$left" = 0 ] || break
  sleep 0.1
done
check "a killed run leaves its window behind" 1 "$left"
read -r _ server3 notepads3 _ < <(run "$scratch/look.sh")
check "the next run ends what the killed run left" 0 "$notepads3"
check "and leaves the session's wineserver" "$server1" "$server3"

"$runner" --prefix "$prefix" --arch "$arch" --end-session
check "the session's end leaves no process of the prefix" "none 0 0" "$(bash "$scratch/procs.sh" "$prefix")"
exit $failed
