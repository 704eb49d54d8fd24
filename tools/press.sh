# shellcheck shell=bash
# One press of Ostrevan's button, seen from outside as a tester sees it:
# the program started afresh from its folder, its button clicked with a real
# pointer through the X server, and what came of it. Sourced by the tools
# and tests that press (tools/press-once.sh, tools/try-libraries.sh, the
# package test), so that all of them end a press by one rule. Runs under
# tools/wine-run, which gives the prefix, the display and "wine".
#
#   . tools/press.sh
#   press <folder> <screenshot.png> [limit-seconds]
#
# <folder> holds Ostrevan.exe and the library beside it. The probe is
# $WINDOW_PROBE, or window_probe.exe in <folder>. The program is started with
# the root folder as its working directory, never its own folder, so a
# library that is found only in the working directory is not found. The
# press is over when the program has ended, or when the memo has changed
# from what it showed before the click and two readings agree; it is given
# up after the limit (30 s), and the program is then ended. Sets:
#
#   press_end      closed   the press ended and the program closed when asked
#                  ended    the program ended by itself during the press
#                  box      a message box was still open after the press
#                  limit    the press did not end within the limit
#                  stuck    the program did not end within 10 s of closing
#                  failed   the program or its window did not appear
#   press_memo     the memo's text after the press, CR LF kept; empty and
#                  press_memo_read=no when it could not be read after the
#                  click (the program ended, or never answered)
#   press_box      each open box: caption, tab, text, one line each
#   press_code     the program's full exit code, 8 hexadecimal digits
#                  (empty when it is not known)
#   press_debug    the program's debugger output, one line each
#                  (OutputDebugString, as Wine's seh channel prints it)
#   press_seconds  the time from the click to the press's end
#   press_problem  why the press could not be seen through, or empty

press_probe() { wine "$press_probe_exe" "$@"; }

# A code as a tester reads it: small ones in decimal, the system's
# exception codes in hexadecimal.
press_code_text() {
  [ -n "${1:-}" ] || { echo "unknown"; return; }
  local value=$((16#$1))
  if [ "$value" -lt 65536 ]; then echo "$value"; else printf '0x%08X\n' "$value"; fi
}

press() {
  local folder shot limit work launcher pid geometry before now changed start
  local wx wy ww wh bx by bw bh
  folder=$(cd "$1" && pwd)
  shot=$2
  limit=${3:-30}
  press_probe_exe=${WINDOW_PROBE:-$folder/window_probe.exe}
  press_end=failed press_memo='' press_memo_read=no press_box='' press_code='' press_debug=''
  press_seconds=0 press_problem=''
  work=$(mktemp -d "${TMPDIR:-/tmp}/press.XXXXXX")

  local program
  program=$(winepath -w "$folder/Ostrevan.exe" 2>/dev/null)
  # The probe starts the program and stays until it ends, to read its full
  # exit code; the program's debugger output reaches Wine's seh channel.
  (cd / && WINEDEBUG=warn+seh exec wine "$press_probe_exe" run "$program" \
    >"$work/run" 2>"$work/debug") &
  launcher=$!
  pid=
  for _ in $(seq 300); do
    pid=$(sed -n 's/^pid //p' "$work/run")
    [ -n "$pid" ] || ! kill -0 "$launcher" 2>/dev/null && break
    sleep 0.1
  done
  if [ -z "$pid" ]; then
    press_problem="the program did not start: $(tr '\n' ' ' <"$work/debug" | cut -c1-300)"
    kill "$launcher" 2>/dev/null
    wait "$launcher" 2>/dev/null
    rm -rf "$work"
    return 1
  fi

  if ! geometry=$(press_probe find 60000 2>/dev/null); then
    press_problem="the window did not appear"
    kill -0 "$launcher" 2>/dev/null && press_probe end "$pid" >/dev/null 2>&1
    press_finish "$launcher" "$work"
    return 1
  fi
  read -r _ wx wy ww wh < <(grep '^window ' <<<"$geometry")
  read -r _ bx by bw bh < <(grep '^button ' <<<"$geometry")
  if [ -z "${bx:-}" ]; then
    press_problem="no button in the window: $geometry"
    press_probe end "$pid" >/dev/null 2>&1
    press_finish "$launcher" "$work"
    return 1
  fi

  before=$(press_probe memo 2>/dev/null)
  xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
  start=$SECONDS
  # The press runs on the window's own thread, which answers the probe only
  # between messages: the memo is read once it has changed, and again until
  # two readings agree. Before the handler clears it the memo still reads
  # as before the click, so that reading is never the press's result.
  changed=0
  press_end=limit
  while [ $((SECONDS - start)) -lt "$limit" ]; do
    kill -0 "$launcher" 2>/dev/null || { press_end=ended; break; }
    now=$(press_probe memo 2>/dev/null)
    case $? in
      0)
        if [ $changed = 1 ] && [ "$now" = "$press_memo" ]; then press_end=closed; break; fi
        [ "$now" = "$before" ] || changed=1
        press_memo=$now ;;
      3) ;;  # busy with the press
      *) kill -0 "$launcher" 2>/dev/null || { press_end=ended; break; } ;;
    esac
    sleep 0.3
  done
  press_seconds=$((SECONDS - start))
  [ $changed = 1 ] && [ "$press_end" = closed ] && press_memo_read=yes
  [ "$press_memo_read" = yes ] || press_memo=

  if [ "$press_end" = closed ]; then
    # A box a library shows keeps the press open behind it while the memo
    # reads as the handler cleared it.
    sleep 0.5
    press_box=$(press_probe boxes 2>/dev/null)
    [ -z "$press_box" ] || press_end=box
  fi
  if [ "$press_end" != ended ]; then
    # Let the click's repaint reach the screen before the picture is taken;
    # with a box open the whole screen shows it.
    sleep 0.5
    mkdir -p "$(dirname "$shot")"
    if [ "$press_end" = box ]; then
      import -window root "$shot" 2>/dev/null
    else
      import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$shot" 2>/dev/null
    fi
  fi
  case $press_end in
    closed)
      press_probe close >/dev/null 2>&1
      for _ in $(seq 100); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
      if kill -0 "$launcher" 2>/dev/null; then
        press_end=stuck
        press_box=$(press_probe boxes 2>/dev/null)
        press_problem="the program did not end within 10 s of closing its window"
        [ -z "$press_box" ] || press_problem+=" (a box is open)"
        press_probe end "$pid" >/dev/null 2>&1
      fi ;;
    box)
      press_problem="a message box is still open after the press"
      press_probe end "$pid" >/dev/null 2>&1 ;;
    limit)
      press_problem="the press did not end within $limit s of the click"
      press_box=$(press_probe boxes 2>/dev/null)
      press_probe end "$pid" >/dev/null 2>&1 ;;
  esac
  press_finish "$launcher" "$work"
  [ -z "$press_problem" ]
}

# Waits for the launcher (the program has ended or been ended), then reads
# the program's exit code and debugger lines.
press_finish() {
  local launcher=$1 work=$2
  for _ in $(seq 100); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
  kill "$launcher" 2>/dev/null
  wait "$launcher" 2>/dev/null
  case $press_end in
    closed | ended) press_code=$(sed -n 's/^exit //p' "$work/run") ;;
  esac
  # Wine quotes the text C-style; characters outside the code page stay
  # as Wine's \x escapes.
  press_debug=$(sed -n 's/^.*warn:seh:OutputDebugStringA "\(.*\)"$/\1/p' "$work/debug" |
    sed 's/\\n$//; s/\\\\/\\/g; s/\\"/"/g')
  rm -rf "$work"
}
