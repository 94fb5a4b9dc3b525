#!/usr/bin/env bash
# End to end on a real audio server: a private PulseAudio with one null sink at 40000 Hz
# mono 16-bit (no rewinds, so every sample played reaches its monitor once), parec recording
# that monitor, and kestrel-tool play of ADPCM content through PortAudio's ALSA default
# device. The recording must hold the player's raw copy bit for bit.
#
#   play_on_null_sink.sh KESTREL_TOOL PCM_MATCH
#
# Exit 77 (skipped) when PulseAudio is missing or cannot be started here.
set -euo pipefail
tool=$1
pcm_match=$2
work=$(mktemp -d)
# shellcheck source=null_sink.sh
source "$(dirname "${BASH_SOURCE[0]}")/null_sink.sh"
null_sink_start

# Content: 8 s of a sweeping tone at 16000 Hz, encoded by kestrel-tool as ADPCM.
sox -n -r 16000 -c 1 -b 16 "$work/tone.wav" synth 8 sine 200-3000 vol 0.5
"$tool" adpcm "$work/tone.wav" -o "$work/tone.adp"

null_sink_record
(cd "$work" && "${priority[@]}" "$tool" play tone.adp --latency 200)
null_sink_stop

"$pcm_match" "$work/recording.raw" "$work/out.raw"
