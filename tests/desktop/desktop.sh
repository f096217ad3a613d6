#!/usr/bin/env bash
# Runs a test script of the real window on a virtual display of its own,
# with a window manager and the accessibility bus, inside the session bus
# that dbus-run-session gives it.
# Usage: dbus-run-session desktop.sh SCRIPT [ARGUMENTS...]
# The script finds the display in DISPLAY and a scratch folder in WORK.
set -euo pipefail
script=$1
shift
work=$(mktemp -d)
pids=()
stop() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap stop EXIT

# The display number Xvfb found free comes back on a pipe.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 -u "$displayfd" display
export DISPLAY=:$display
openbox --sm-disable > "$work/openbox.log" 2>&1 &
pids+=($!)
# The window manager is there once it has marked the root window.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id' && break
    sleep 0.1 # polling the root window, at most 10 s
done
/usr/libexec/at-spi-bus-launcher --launch-immediately > "$work/bus.log" 2>&1 &
pids+=($!)
export WORK=$work
/usr/bin/python3 "$script" "$@"
