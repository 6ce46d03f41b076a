#!/bin/sh
# Runs a Windows program under wine in the prefix WINEPREFIX (the toolchain
# file puts it in the build folder), headless and without standard input. The
# first run creates the prefix, once, also when several tests start together.
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the wine prefix}"
export WINEPREFIX WINEDEBUG=-all
# No Mono or Gecko installer dialogs, no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  flock "$WINEPREFIX.lock" sh -c \
    '[ -f "$WINEPREFIX/system.reg" ] || { wineboot --init && wineserver --wait; } >/dev/null 2>&1 </dev/null' ||
    { echo "wine-run.sh: could not create the wine prefix $WINEPREFIX" >&2; exit 1; }
fi
exec wine "$@" </dev/null
