#!/usr/bin/env bash
# Starts the window under a virtual display in a session bus of its own,
# with the accessibility bus, and checks what a screen reader is told.
# Usage: windownames.sh PROGRAM; run inside dbus-run-session.
set -euo pipefail
program=$1
here=$(dirname "$0")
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
Xvfb -displayfd "$displayfd" -screen 0 800x600x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 -u "$displayfd" display
export DISPLAY=:$display
/usr/libexec/at-spi-bus-launcher --launch-immediately > "$work/bus.log" 2>&1 &
pids+=($!)
mkdir "$work/home"
HOME=$work/home QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" > "$work/program.log" 2>&1 &
pids+=($!)
if ! /usr/bin/python3 "$here/windownames.py" "$here/window.txt"; then
    echo "--- the program's output:" >&2
    cat "$work/program.log" >&2
    exit 1
fi
