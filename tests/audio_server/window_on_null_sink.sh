#!/usr/bin/env bash
# End to end on a real audio server, through the simulator window: the window (on Qt's
# offscreen platform) loads the bundled ringtone, Play is clicked, and the recording of the
# private PulseAudio null sink (see null_sink.sh) must hold the window's raw copy bit for bit.
#
#   window_on_null_sink.sh WINDOW_PLAY PCM_MATCH CONTENT
#
# Exit 77 (skipped) when PulseAudio is missing or cannot be started here.
set -euo pipefail
window_play=$1
pcm_match=$2
content=$3
work=$(mktemp -d)
# shellcheck source=null_sink.sh
source "$(dirname "${BASH_SOURCE[0]}")/null_sink.sh"
null_sink_start

null_sink_record
(cd "$work" && QT_QPA_PLATFORM=offscreen "${priority[@]}" "$window_play" --latency 200 "$content" >/dev/null)
null_sink_stop

"$pcm_match" "$work/recording.raw" "$work/out.raw"
