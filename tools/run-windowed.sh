#!/bin/sh
# `make run`: the program with a window when there is a display to open it on, headless (and
# saying so) when there is none. Usage: run-windowed.sh PROGRAM ARGS...
program="$1"
shift
if [ -n "${DISPLAY}${WAYLAND_DISPLAY}" ]; then
  exec "$program" --window "$@"
fi
echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the title runs headless"
exec "$program" "$@"
