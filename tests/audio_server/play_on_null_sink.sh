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
skip() {
    echo "skipped: $*"
    exit 77
}
for program in pulseaudio pactl parec sox; do
    command -v "$program" >/dev/null || skip "$program is not installed"
done

work=$(mktemp -d)
server_pid=
recorder_pid=
cleanup() {
    local status=$?
    [ -n "$recorder_pid" ] && kill "$recorder_pid" 2>/dev/null
    if [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; then
        for _ in $(seq 50); do
            kill -0 "$server_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -rf "$work" 2>/dev/null || true
    exit "$status"
}
trap cleanup EXIT

# Everything the server and its clients (libpulse, the ALSA pulse plugin) look up lives in
# the work directory, so the test neither needs nor disturbs a user's session.
export HOME=$work XDG_RUNTIME_DIR=$work PULSE_RUNTIME_PATH=$work/pulse
export PULSE_SERVER=unix:$work/pulse/native
unset PULSE_SINK PULSE_SOURCE DISPLAY
# As root the server warns that it is meant to run per user, and runs.
pulseaudio -n --daemonize=yes --system=false --exit-idle-time=-1 --use-pid-file=yes \
    --log-target=file:"$work/pulseaudio.log" \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=kestrel_null rate=40000 format=s16le channels=1 norewinds=1" \
    >"$work/start.txt" 2>&1 || skip "PulseAudio did not start: $(tail -3 "$work/start.txt" "$work/pulseaudio.log" 2>/dev/null)"
for _ in $(seq 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
server_pid=$(cat "$work/pulse/pid" 2>/dev/null || true)
pactl info >/dev/null 2>&1 || skip "PulseAudio does not answer: $(tail -3 "$work/pulseaudio.log" 2>/dev/null)"
pactl set-default-sink kestrel_null >/dev/null 2>&1 || skip "PulseAudio has no null sink: $(tail -3 "$work/pulseaudio.log")"

# Content: 8 s of a sweeping tone at 16000 Hz, encoded by kestrel-tool as ADPCM.
sox -n -r 16000 -c 1 -b 16 "$work/tone.wav" synth 8 sine 200-3000 vol 0.5
"$tool" adpcm "$work/tone.wav" -o "$work/tone.adp"

parec -d kestrel_null.monitor --rate=40000 --format=s16le --channels=1 --raw >"$work/recording.raw" &
recorder_pid=$!
sleep 0.5
# The player must refill each 50 ms block within about 50 ms. Where it may, it runs at a
# higher priority than the builds that may share the machine.
priority=()
[ "$(id -u)" -eq 0 ] && priority=(nice -n -10)
(cd "$work" && "${priority[@]}" "$tool" play tone.adp --latency 200)
sleep 0.5
kill "$recorder_pid"
wait "$recorder_pid" 2>/dev/null || true
recorder_pid=

"$pcm_match" "$work/recording.raw" "$work/out.raw"
