#!/usr/bin/env bash
# Runs the device-pixel tests (hidpi_tests) on an X server of its own with two
# screens: screen 0 at ratio 1 (1600×1000 pixels) and screen 1 at ratio 2
# (3200×2000 pixels, 1600×1000 logical), the ratios set by Qt's
# QT_SCREEN_SCALE_FACTORS. RandR is left out so that Qt names the two X
# screens apart (":N.0", ":N.1") and gives each its own factor.
#   hidpi_test.sh HIDPI_TESTS [SCREENSHOT_FOLDER]
set -euo pipefail
BIN="$1" SHOTS="${2:-}"
command -v Xvfb >/dev/null || { echo "skipped: needs Xvfb"; exit 77; }
WORK="$(mktemp -d)"
trap 'kill "${XVFB:-}" 2>/dev/null || true; rm -rf "$WORK"' EXIT
# -displayfd: the server picks a free display and writes its number when ready.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -screen 1 3200x2000x24 -extension RANDR -nolisten tcp \
  3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB=$!
DEADLINE=$((SECONDS + 60))
until [ -s "$WORK/display" ] || [ "$SECONDS" -ge "$DEADLINE" ]; do
  kill -0 "$XVFB" 2>/dev/null || { cat "$WORK/xvfb.log"; echo "FAIL: Xvfb ended"; exit 1; }
  sleep 0.1
done
[ -s "$WORK/display" ] || { cat "$WORK/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
DISPLAY=":$(head -1 "$WORK/display")" QT_QPA_PLATFORM=xcb QT_SCREEN_SCALE_FACTORS="1;2" \
  KESTRIN_HIDPI_SHOTS="$SHOTS" "$BIN"
