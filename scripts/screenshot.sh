#!/usr/bin/env bash
# scripts/screenshot.sh OUT.png [FILE]: a picture of the simulator window with content loaded
# and playing (the bundled ringtone unless FILE is given), on a virtual X display (Xvfb),
# taken with ImageMagick's import. Playback goes to a device without sound that takes a block
# every 50 ms, so that the figures and meters move as they do on a sound card.
# SPDX-License-Identifier: GPL-2.0-or-later
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=common.sh
source "$here/common.sh"

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: scripts/screenshot.sh OUT.png [FILE]" >&2
    exit 2
fi
out=$(realpath -m "$1")
file=$(realpath "${2:-$KESTREL_ROOT/content/RinginReggae_sp_rt.mid}")
# Seconds of playing before the picture is taken.
settle=${KESTREL_SCREENSHOT_SECONDS:-3}

kestrel_install_packages xvfb imagemagick
kestrel_build "$KESTREL_ROOT/build"

work=$(mktemp -d)
xvfb_pid=
player_pid=
cleanup() {
    [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The first free display from :90 on.
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
[ -e "/tmp/.X11-unix/X$display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }

# The window plays in the work folder (its raw copy goes there).
(cd "$work" && DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$KESTREL_ROOT/build/tests/window_play" --null-device \
    --seconds $((settle + 5)) "$file" >"$work/player.out" 2>"$work/player.log") &
player_pid=$!
window=
for _ in $(seq 100); do
    window=$(sed -n 's/^window //p' "$work/player.out" 2>/dev/null || true)
    [ -n "$window" ] && break
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$window" ] || { cat "$work/player.log" >&2; echo "the window did not open" >&2; exit 1; }
sleep "$settle"
DISPLAY=":$display" import -window "$window" "$out"
echo "$out"
