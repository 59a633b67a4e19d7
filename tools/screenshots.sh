#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the README's pictures: the main window after a scan of a sample tree, and the About window,
# in a real X server (Xvfb) with a window manager (openbox). Writes docs/*.png.
# SCALE sets QT_SCALE_FACTOR (default 1); OUT sets the folder (default docs).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
vidivedo_install_packages "${VIDIVEDO_SCREENSHOT_PACKAGES[@]}"
out=${OUT:-docs}
scale=${SCALE:-1}
mkdir -p "$out"
cmake --preset release >/dev/null
cmake --build --preset run

# A fixed place, so that the pictures show the same paths every time.
work=/tmp/vidivedo-sample
rm -rf "$work"
mkdir -p "$work"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# A sample tree: a few photos, songs and letters copied around, in mixed letter case.
tree="$work/Documents"
mk() { mkdir -p "$(dirname "$tree/$1")"; truncate -s "$2" "$tree/$1"; touch -d "$3" "$tree/$1"; }
mk "Letters/Invoice 2024-03.doc" 48640 "2024-03-14 10:21:36"
mk "Backup/Letters/INVOICE 2024-03.DOC" 48640 "2024-03-14 10:21:36"
mk "Old/invoice 2024-03.doc" 48640 "2024-03-14 10:21:36"
mk "Music/Summer Song.mp3" 4718592 "2023-07-02 18:45:10"
mk "Backup/Music/summer song.MP3" 4718592 "2023-07-02 18:45:10"
mk "Photos/Holiday/IMG_0412.JPG" 2310144 "2022-08-19 14:03:52"
mk "Photos/Camera/img_0412.jpg" 2310144 "2022-08-19 14:03:52"
mk "Photos/Holiday/IMG_0413.JPG" 2298880 "2022-08-19 14:04:20"
mk "Notes/readme.txt" 1204 "2025-01-05 09:00:00"
mk "Old/README.TXT" 1204 "2025-01-05 09:00:00"
mk "Notes/todo.txt" 380 "2025-11-30 20:12:44"
mk "Old/todo.txt" 512 "2025-10-01 08:00:00"

export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" QT_SCALE_FACTOR="$scale"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Xvfb takes a display number no other server holds and tells it once it listens.
Xvfb -displayfd 3 -screen 0 "$((1100 * ${scale%.*}))x$((640 * ${scale%.*}))x24" -nolisten tcp \
  3>"$work/display" >/dev/null 2>&1 &
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
openbox >/dev/null 2>&1 &
sleep 1
xsetroot -solid '#3a6ea5' 2>/dev/null || true

# Started in the sample tree, so that the folder field already names it.
prog=$PWD/build/vidivedo
(cd "$tree" && exec "$prog") &
win=""
for _ in $(seq 50); do
  win=$(xdotool search --onlyvisible --name '^Vidivedo$' 2>/dev/null | head -n 1) && [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 1
# Points inside the client area, in unscaled pixels times the scale.
at() { xdotool mousemove --window "$win" "$(awk "BEGIN{print int($1 * $scale)}")" "$(awk "BEGIN{print int($2 * $scale)}")"; }
# The window with its frame: the client area and what the window manager drew around it.
shoot() {
  local info x y w h
  info=$(xwininfo -id "$1")
  x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  w=$(awk '/^ *Width/ {print $2}' <<<"$info")
  h=$(awk '/^ *Height/ {print $2}' <<<"$info")
  import -window root -crop "$((w + 12))x$((h + 32))+$((x - 6))+$((y - 26))" +repage "$2"
}
at 630 87 && xdotool click 1 # Scan
sleep 2
at 300 92 && sleep 1.5 # rest on a row: hover selection picks it
at 200 20 && sleep 0.5
shoot "$win" "$out/main-window.png"
at 630 177 && xdotool click 1 # About
sleep 2
about=$(xdotool getactivewindow)
shoot "$about" "$out/about-window.png"
xdotool key Return
sleep 0.5
echo "Pictures written to $out/"
