#!/usr/bin/env bash
# The real program in a real X11 window: signed in, over a catalog of demo
# albums, the dashboard must show each card's content (cover, name, badges),
# not just the card's frame. Runs under with-keyring and an X server.
#   grid_visible_test.sh KESTRIN SEED_DEMO STORE_TEST_TOKEN
set -euo pipefail
APP="$1" SEED="$2" STORE_TOKEN="$3"
[ -n "${DISPLAY:-}" ] || { echo "skipped: needs DISPLAY"; exit 77; }
[ "${KESTRIN_THROWAWAY_KEYRING:-}" = 1 ] || { echo "skipped: needs scripts/with-keyring"; exit 77; }
WORK="$(mktemp -d)"
trap 'kill "${PID:-}" 2>/dev/null || true; rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/.local/share" XDG_CONFIG_HOME="$WORK/home/.config"
mkdir -p "$HOME"
"$SEED" >/dev/null
"$STORE_TOKEN"
QT_QPA_PLATFORM=xcb "$APP" >"$WORK/app.log" 2>&1 &
PID=$!
WIN=""
DEADLINE=$((SECONDS + 60))
while [ "$SECONDS" -lt "$DEADLINE" ]; do
  WIN="$(xdotool search --onlyvisible --name '^Kestrin - ' 2>/dev/null | head -1 || true)"
  [ -n "$WIN" ] && break
  kill -0 "$PID" 2>/dev/null || { cat "$WORK/app.log"; echo "FAIL: the program ended"; exit 1; }
  sleep 0.1
done
[ -n "$WIN" ] || { cat "$WORK/app.log"; echo "FAIL: no main window"; exit 1; }
xdotool windowmove "$WIN" 0 0 windowsize "$WIN" 1600 1000 >/dev/null 2>&1 || true
# The first album card stands right of the add-album tile; its lower half holds
# the name, the sub-line and the badges. A card drawn without its content is
# one flat colour there. The content comes in after the window shows: look
# again until it is there, or the program has had a minute.
shown() {
  import -window root "$WORK/shot.png"
  spread="$(convert "$WORK/shot.png" -crop 220x110+545+290 -colorspace Gray -format '%[fx:standard_deviation]' info:)"
  awk -v s="$spread" 'BEGIN { exit !(s > 0.03) }'
}
DEADLINE=$((SECONDS + 60))
until shown || [ "$SECONDS" -ge "$DEADLINE" ]; do sleep 0.5; done
if shown; then
  echo "ok   the first card shows its content (spread $spread)"
  echo "1 passed, 0 failed"
else
  mkdir -p "${KESTRIN_ARTIFACTS:-/tmp}" && cp "$WORK/shot.png" "${KESTRIN_ARTIFACTS:-/tmp}/grid_visible_fail.png"
  echo "FAIL: the first card is blank (spread $spread)"
  exit 1
fi
