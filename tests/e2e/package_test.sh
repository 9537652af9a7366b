#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this build tree
# (no rebuild, only the install step), unpacked with dpkg-deb, every file it
# promises in place, every dependency one that apt can satisfy, and the
# unpacked program, with nothing of the build tree around it, starting to
# its sign-in screen in an X server.
#   package_test.sh CPACK CPACK_CONFIG
set -euo pipefail
CPACK="$1" CONFIG="$2"
[ -n "${DISPLAY:-}" ] || { echo "skipped: needs DISPLAY (scripts/test runs it under xvfb-run)"; exit 77; }
for tool in dpkg-deb dpkg-shlibdeps dpkg apt-cache xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool (scripts/install-deps)"; exit 77; }
done

WORK="$(mktemp -d)"
trap 'kill "${PID:-}" 2>/dev/null || true; rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# CPack stages its install in the -B folder, so the build tree stays untouched.
"$CPACK" --config "$CONFIG" -G DEB -B "$WORK/out" >"$WORK/cpack.log" 2>&1 || {
  cat "$WORK/cpack.log"; echo "FAIL cpack"; exit 1; }
debs=("$WORK"/out/kestrin_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then ls "$WORK/out"; echo "FAIL no single kestrin_*.deb"; exit 1; fi
DEB="${debs[0]}"
arch="$(dpkg --print-architecture)"
[ "$(basename "$DEB")" = "kestrin_$(dpkg-deb -f "$DEB" Version)_${arch}.deb" ] ||
  fail "package file name $(basename "$DEB") is not kestrin_VERSION_${arch}.deb"
echo "ok   built $(basename "$DEB")"

ROOT="$WORK/root"
dpkg-deb -x "$DEB" "$ROOT"

# The files a desktop needs, each where the desktop looks for it.
for f in usr/bin/kestrin usr/share/applications/kestrin.desktop usr/share/icons/hicolor/256x256/apps/kestrin.png \
         usr/share/doc/kestrin/copyright usr/share/doc/kestrin/LICENSE-lucide.txt; do
  [ -f "$ROOT/$f" ] || fail "missing /$f"
done
[ -x "$ROOT/usr/bin/kestrin" ] || fail "/usr/bin/kestrin is not executable"
desktop="$ROOT/usr/share/applications/kestrin.desktop"
if [ -f "$desktop" ]; then
  exec_cmd="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
  icon="$(sed -n 's/^Icon=//p' "$desktop")"
  [ -x "$ROOT/usr/bin/$exec_cmd" ] || fail "the desktop entry starts '$exec_cmd', which the package does not install"
  compgen -G "$ROOT/usr/share/icons/hicolor/*/apps/$icon.png" >/dev/null ||
    fail "the desktop entry's icon '$icon' is not in the package"
  grep -qx 'Categories=Graphics;Photography;' "$desktop" || fail "desktop entry categories"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
  fi
fi
icon_size="$(identify -format '%wx%h' "$ROOT/usr/share/icons/hicolor/256x256/apps/kestrin.png" 2>/dev/null || echo unknown)"
[ "$icon_size" = 256x256 ] || [ "$icon_size" = unknown ] || fail "icon is $icon_size in the 256x256 folder"

# System libraries come from their packages, never as copies inside ours.
bundled="$(cd "$ROOT" && find . -name '*.so' -o -name '*.so.*')"
[ -z "$bundled" ] || fail "bundled libraries: $bundled"

# Every dependency, alternatives and version constraints included, must be
# satisfiable by some version apt knows. One apt-cache call for all names:
# each call loads the whole cache.
depends="$(dpkg-deb -f "$DEB" Depends)"
grep -q '\bqt6-qpa-plugins\b' <<<"$depends" || fail "Depends lacks the Qt platform plugins"
grep -q '\blibqt6widgets6\b' <<<"$depends" || fail "Depends was not computed from the program's libraries"
mapfile -t names < <(tr ',|' '\n' <<<"$depends" | sed 's/(.*//; s/:.*//; s/ //g' | sort -u)
# "name version" for each binary package version apt can install.
known="$(apt-cache madison libc6 "${names[@]}" 2>/dev/null |
  awk -F'|' '$3 ~ /Packages$/ { gsub(/ /, "", $1); gsub(/ /, "", $2); print $1, $2 }')"
grep -q '^libc6 ' <<<"$known" || { echo "skipped: apt knows no packages (run apt-get update)"; exit 77; }
satisfiable() {  # "name[:arch] [(op version)]"
  local name op="" want="" v
  name="$(sed 's/[ (].*//; s/:.*//' <<<"$1")"
  if [[ "$1" =~ \(([<>=]+)\ *([^\)]+)\) ]]; then op="${BASH_REMATCH[1]}" want="${BASH_REMATCH[2]}"; fi
  case "$op" in '<') op='<<' ;; '>') op='>>' ;; esac  # the old spellings
  for v in $(awk -v n="$name" '$1 == n { print $2 }' <<<"$known"); do
    [ -z "$op" ] && return 0
    dpkg --compare-versions "$v" "$op" "$want" && return 0
  done
  return 1
}
IFS=',' read -ra groups <<<"$depends"
before=$failures
for group in "${groups[@]}"; do
  group="$(xargs <<<"$group")"
  ok=0
  IFS='|' read -ra alternatives <<<"$group"
  for alt in "${alternatives[@]}"; do
    if satisfiable "$(xargs <<<"$alt")"; then ok=1; break; fi
  done
  [ "$ok" -eq 1 ] || fail "apt has nothing that satisfies '$group'"
done
[ "$failures" -ne "$before" ] || echo "ok   all ${#groups[@]} dependencies are satisfiable from apt"

# The unpacked program with a throw-away HOME, no deployment settings and no
# session bus (so no keyring of whoever runs the test is read): the sign-in
# screen must come up.
mkdir -p "$WORK/home" "$WORK/run" && chmod 700 "$WORK/run"
env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} LANG=C.UTF-8 \
  HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share" \
  XDG_RUNTIME_DIR="$WORK/run" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kestrin-no-bus QT_QPA_PLATFORM=xcb \
  "$ROOT/usr/bin/kestrin" >"$WORK/app.log" 2>&1 &
PID=$!
WIN=""
DEADLINE=$((SECONDS + 60))
while [ "$SECONDS" -lt "$DEADLINE" ]; do
  WIN="$(xdotool search --onlyvisible --name '^Kestrin Login$' 2>/dev/null | head -1 || true)"
  [ -n "$WIN" ] && break
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
if [ -n "$WIN" ]; then
  echo "ok   the unpacked program shows its sign-in window"
else
  cat "$WORK/app.log"; fail "the unpacked program showed no sign-in window"
fi
kill "$PID" 2>/dev/null || true
wait "$PID" 2>/dev/null || true

if [ "$failures" -ne 0 ]; then echo "$failures failed"; exit 1; fi
echo "all passed"
