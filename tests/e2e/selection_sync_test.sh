#!/usr/bin/env bash
# The real program against the emulator's gallery: a photo liked on the public
# page is copied with its same-named siblings into the album's "Ảnh Khách Chọn"
# folder by the first pass (3 s after start); unliking it removes them within
# the next pass (20 s). Runs under with-keyring.
#   selection_sync_test.sh KESTRIN SEED_DEMO STORE_TEST_TOKEN EMULATOR
set -euo pipefail
APP="$1" SEED="$2" STORE_TOKEN="$3" EMULATOR="$4"
[ "${KESTRIN_THROWAWAY_KEYRING:-}" = 1 ] || { echo "skipped: needs scripts/with-keyring"; exit 77; }
command -v sqlite3 >/dev/null && command -v curl >/dev/null || { echo "skipped: needs sqlite3 and curl"; exit 77; }
WORK="$(mktemp -d)"
trap 'kill "${PID:-}" "${EMU_PID:-}" 2>/dev/null || true; rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/.local/share" XDG_CONFIG_HOME="$WORK/home/.config"
mkdir -p "$HOME"
"$SEED" >/dev/null
"$STORE_TOKEN"

"$EMULATOR" --port 0 --print-env >"$WORK/emu.env" 2>"$WORK/emu.log" &
EMU_PID=$!
DEADLINE=$((SECONDS + 60))
while [ "$SECONDS" -lt "$DEADLINE" ]; do
  grep -q '^KESTRIN_GOOGLE_DRIVE_UPLOAD_API=' "$WORK/emu.env" 2>/dev/null && break
  sleep 0.1
done
# Only the gallery backend: the stored sign-in stays as the other e2e tests have it.
while IFS= read -r line; do
  case "$line" in KESTRIN_API_BASE_URL=* | KESTRIN_WEB_BASE_URL=* | KESTRIN_APP_API_SECRET=*) export "${line?}" ;; esac
done <"$WORK/emu.env"
BASE="${KESTRIN_WEB_BASE_URL:?emulator did not start}"

DB="$(find "$HOME" -name studio_pro.db | head -1)"
IFS='|' read -r ALBUM_ID FOLDER NAME < <(sqlite3 "$DB" "SELECT a.public_id, a.path, a.name FROM albums a \
  JOIN album_settings s ON s.album_id = a.id WHERE s.allow_likes = 1 ORDER BY a.id LIMIT 1")
# Published before publishes were recorded: its Drive flag says so.
sqlite3 "$DB" "UPDATE albums SET drive_original_uploaded = 1 WHERE public_id = '$ALBUM_ID'"
PHOTO="IMG_1003.jpg"
[ -f "$FOLDER/$PHOTO" ] || { echo "FAIL: seeded album lacks $PHOTO"; exit 1; }
mkdir -p "$FOLDER/../RAW/xmp"
echo raw >"$FOLDER/../RAW/IMG_1003.NEF"
echo xmp >"$FOLDER/../RAW/xmp/img_1003.xmp"
echo no >"$FOLDER/IMG_10030.jpg"
LINK="https://drive.example/uc?id=e2e-1003&export=download"
AUTH="Authorization: Bearer $KESTRIN_APP_API_SECRET"
curl -sf -X POST "$KESTRIN_API_BASE_URL/sync-album" -H "$AUTH" -H 'Content-Type: application/json' -d \
  "{\"album_id\":\"$ALBUM_ID\",\"album_name\":\"e2e\",\"images\":[\"$LINK\"],\"final_images\":[],\"allow_likes\":true,\"allow_download\":true,\"watermark_text\":\"\",\"view_count\":0,\"owner_email\":\"a@b.c\"}" >/dev/null
curl -sf -X POST "$KESTRIN_API_BASE_URL/replace-album-files" -H "$AUTH" -H 'Content-Type: application/json' -d \
  "{\"album_id\":\"$ALBUM_ID\",\"files\":[{\"album_id\":\"$ALBUM_ID\",\"file_name\":\"$PHOTO\",\"photo_url\":\"$LINK\",\"kind\":\"original\"}]}" >/dev/null
like() {
  curl -s -o /dev/null -w '%{http_code}' -X POST "$BASE/gallery/like" --data-urlencode "id=$ALBUM_ID" \
    --data-urlencode "photo_url=$LINK" --data-urlencode "liked=$1"
}
[ "$(like 1)" = 303 ] || { echo "FAIL: the gallery refused the like"; exit 1; }

QT_QPA_PLATFORM=offscreen "$APP" >"$WORK/app.log" 2>&1 &
PID=$!
SEL="$FOLDER/Ảnh Khách Chọn"
listing() { (cd "$SEL" 2>/dev/null && ls -1 | sort | tr '\n' ' ') || true; }
WANT="IMG_1003.CR3 IMG_1003.NEF IMG_1003.jpg img_1003.xmp "
# The first pass runs 3 s after start; a loaded machine may start slowly.
DEADLINE=$((SECONDS + 60))
while [ "$SECONDS" -lt "$DEADLINE" ]; do
  [ "$(listing)" = "$WANT" ] && break
  kill -0 "$PID" 2>/dev/null || { cat "$WORK/app.log"; echo "FAIL: the program ended"; exit 1; }
  sleep 0.1
done
[ "$(listing)" = "$WANT" ] || { cat "$WORK/app.log"; echo "FAIL: after the like the selection holds: $(listing)"; exit 1; }
echo "ok   a like copies the photo and its siblings: $(listing)"

[ "$(like 0)" = 303 ] || { echo "FAIL: the gallery refused the unlike"; exit 1; }
# The next pass, 20 s after the last one.
DEADLINE=$((SECONDS + 80))
while [ "$SECONDS" -lt "$DEADLINE" ]; do
  [ -z "$(listing)" ] && break
  sleep 0.1
done
[ -z "$(listing)" ] || { cat "$WORK/app.log"; echo "FAIL: after the unlike the selection holds: $(listing)"; exit 1; }
TRASHED="$( (cd "$XDG_DATA_HOME/Trash/files" 2>/dev/null && ls -1 | sort | tr '\n' ' ') || true)"
[ "$TRASHED" = "$WANT" ] || { echo "FAIL: the trash holds: $TRASHED"; exit 1; }
echo "ok   an unlike moves them to the trash"
echo "2 passed, 0 failed"
