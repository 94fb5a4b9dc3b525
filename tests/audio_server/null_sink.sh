# A private PulseAudio with one null sink at 40000 Hz mono 16-bit (no rewinds, so every sample
# played reaches its monitor once) and parec recording that monitor, for the end-to-end tests.
# Sourced, not run. The caller sets `work` (an empty folder) first and calls:
#   null_sink_start    starts the server (exit 77, skipped, where it cannot start)
#   null_sink_record   starts recording into $work/recording.raw
#   null_sink_stop     stops the recording
# null_sink_cleanup (the EXIT trap) stops everything and removes the work folder.

skip() {
    echo "skipped: $*"
    exit 77
}

server_pid=
recorder_pid=
null_sink_cleanup() {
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

null_sink_start() {
    for program in pulseaudio pactl parec sox; do
        command -v "$program" >/dev/null || skip "$program is not installed"
    done
    trap null_sink_cleanup EXIT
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
}

null_sink_record() {
    parec -d kestrel_null.monitor --rate=40000 --format=s16le --channels=1 --raw >"$work/recording.raw" &
    recorder_pid=$!
    sleep 0.5
}

null_sink_stop() {
    sleep 0.5
    kill "$recorder_pid"
    wait "$recorder_pid" 2>/dev/null || true
    recorder_pid=
}

# The players must refill each 50 ms block within about 50 ms. Where they may, they run at a
# higher priority than the builds that may share the machine.
priority=()
[ "$(id -u)" -eq 0 ] && priority=(nice -n -10)
