#!/usr/bin/env bash
# The Windows toolchain's prefix is named by its recipe alone: CI's fresh
# clone, in another folder, must find the toolchain built from this one; a
# comment changes nothing; a changed command or toolchain file names a new
# prefix. Nothing is built: only `--prefix` is asked.
#   windows_toolchain_recipe_test.sh SOURCE_DIR
set -euo pipefail
SRC="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

copy() {  # copy DIR: the recipe's two files in a checkout at DIR
  mkdir -p "$1/scripts" "$1/cmake"
  cp "$SRC/scripts/windows-toolchain" "$1/scripts/"
  cp "$SRC/cmake/KestrinWindowsToolchain.cmake" "$1/cmake/"
}
prefix_of() {  # prefix_of DIR [ENV...]
  local dir="$1"
  shift
  (cd / && env -u KESTRIN_WINDOWS_TOOLCHAIN_PREFIX "$@" "$dir/scripts/windows-toolchain" --prefix)
}

copy "$WORK/a"
copy "$WORK/elsewhere/b"
base="$(prefix_of "$WORK/a" KESTRIN_WINDOWS_TOOLCHAIN_ROOT=/opt/kw)"
case "$base" in
  /opt/kw/[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]) ;;
  *) fail "the prefix is not the root and a 12-digit hash: $base" ;;
esac
[ "$(prefix_of "$WORK/elsewhere/b" KESTRIN_WINDOWS_TOOLCHAIN_ROOT=/opt/kw)" = "$base" ] ||
  fail "a checkout in another folder names another prefix"
touch -d '2001-01-01' "$WORK/elsewhere/b/scripts/windows-toolchain"
[ "$(prefix_of "$WORK/elsewhere/b" KESTRIN_WINDOWS_TOOLCHAIN_ROOT=/opt/kw)" = "$base" ] ||
  fail "the files' times change the prefix"
[ "$(prefix_of "$WORK/a")" = "/opt/kestrin-windows/${base##*/}" ] || fail "the default root is not /opt/kestrin-windows"

# case | file | edit (sed) | same prefix expected
while IFS='|' read -r name file edit same; do
  dir="$WORK/$name"
  copy "$dir"
  sed -i "$edit" "$dir/$file"
  cmp -s "$dir/$file" "$SRC/$file" && { fail "$name: the edit changed nothing"; continue; }
  got="$(prefix_of "$dir" KESTRIN_WINDOWS_TOOLCHAIN_ROOT=/opt/kw)"
  if [ "$same" = yes ] && [ "$got" != "$base" ]; then fail "$name: the prefix changed ($got)"; fi
  if [ "$same" = no ] && [ "$got" = "$base" ]; then fail "$name: the prefix stayed $base"; fi
done <<'CASES'
comment in the script|scripts/windows-toolchain|2i # a note on the recipe|yes
blank lines in the toolchain file|cmake/KestrinWindowsToolchain.cmake|s/^set(CMAKE_SYSTEM_NAME Windows)$/\n\n&/|yes
a library's version|scripts/windows-toolchain|s/^QT=qt6-base=.*/QT=qt6-base=6.4.3+dfsg-1/|no
a build option|scripts/windows-toolchain|s/-DFEATURE_sql=OFF/-DFEATURE_sql=ON/|no
the toolchain file|cmake/KestrinWindowsToolchain.cmake|s/-gcc-posix/-gcc-win32/|no
CASES

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "windows toolchain recipe: all cases passed"
