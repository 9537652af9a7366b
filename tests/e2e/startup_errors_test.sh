#!/usr/bin/env bash
# The program started on a damaged data folder: a clear error dialog naming
# the path and the cause, a non-zero exit once it is dismissed, and the
# catalog file left exactly as it was. Runs under an X server (xvfb-run).
#   startup_errors_test.sh KESTRIN_BINARY STORE_TEST_TOKEN_BINARY
set -euo pipefail
APP="$1"
STORE_TOKEN="$2"
[ -n "${DISPLAY:-}" ] || { echo "skipped: needs DISPLAY (scripts/test runs it under xvfb-run)"; exit 77; }
[ "${KESTRIN_THROWAWAY_KEYRING:-}" = 1 ] || { echo "skipped: needs scripts/with-keyring"; exit 77; }
# Signed in, so the start goes past the sign-in screen to the catalog.
"$STORE_TOKEN"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failures=0

run_case() {
  local name="$1" home="$2" expect_path="$3"
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=xcb \
    "$APP" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  local pid=$! win="" deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    win="$(xdotool search --onlyvisible --name '^Không mở được dữ liệu Kestrin$' 2>/dev/null | head -1 || true)"
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$win" ]; then
    echo "FAIL $name: no error dialog"; cat "$WORK/$name.err"; failures=$((failures + 1))
    kill "$pid" 2>/dev/null || true
    return
  fi
  if ! grep -qF "$expect_path" "$WORK/$name.err"; then
    echo "FAIL $name: the message does not name $expect_path"; cat "$WORK/$name.err"; failures=$((failures + 1))
  fi
  # No window manager under Xvfb: give the dialog the focus directly, then
  # press Enter, again until the program has ended (a key sent before the
  # dialog takes input is lost).
  deadline=$((SECONDS + 60))
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
    timeout 10 xdotool windowfocus --sync "$win" key Return >/dev/null 2>&1 || true
    sleep 0.3
  done
  kill "$pid" 2>/dev/null && echo "FAIL $name: the dialog did not close" && failures=$((failures + 1))
  local rc=0
  wait "$pid" || rc=$?
  if [ "$rc" -eq 0 ]; then echo "FAIL $name: exit status 0"; failures=$((failures + 1)); fi
  echo "ok   $name (exit $rc)"
}

# A catalog that is not a database.
H1="$WORK/notdb"; mkdir -p "$H1/.local/share/Kestrin"
head -c 4096 /dev/urandom > "$H1/.local/share/Kestrin/studio_pro.db"
sum_before="$(sha256sum < "$H1/.local/share/Kestrin/studio_pro.db")"
run_case notdb "$H1" "$H1/.local/share/Kestrin/studio_pro.db"
if [ "$(sha256sum < "$H1/.local/share/Kestrin/studio_pro.db")" != "$sum_before" ]; then
  echo "FAIL notdb: the catalog file was changed"; failures=$((failures + 1))
fi
if [ "$(ls "$H1/.local/share/Kestrin")" != "studio_pro.db" ]; then
  echo "FAIL notdb: files were added beside the catalog"; failures=$((failures + 1))
fi

# A data folder that cannot be created: a file stands in its way.
H2="$WORK/blocked"; mkdir -p "$H2/.local/share"
echo "not a folder" > "$H2/.local/share/Kestrin"
run_case blocked "$H2" "$H2/.local/share/Kestrin"

[ "$failures" -eq 0 ] && echo "2 passed, 0 failed" || { echo "$failures failed"; exit 1; }
