#!/usr/bin/env bash
# Peer comparison of the MIDI synthesizer, run on demand (not part of CI): renders the same
# MIDI files with Kestrel (default bank), FluidSynth and TiMidity++ (both with the TimGM6mb
# SoundFont the default bank is made from) at a polyphony limit of 64 and prints every engine's
# real-time factor (processor time per second of music, process start and file writing
# included; processor time rather than wall time, so that other work on the machine does not
# blur the ratios) and how many times faster Kestrel is. Installs fluidsynth and timidity when missing.
#   scripts/synth_peer_compare.sh [FILE.mid ...]   (default: a few files of the corpus)
# SPDX-License-Identifier: GPL-2.0-or-later
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=common.sh
source "$root/scripts/common.sh"

kestrel_install_packages fluidsynth timidity
kestrel_build "$root/build" >/dev/null

soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2
bank="$root/build/\$default\$.wbk"
tool="$root/build/tools/kestrel-tool"
[ -f "$soundfont" ] || { echo "missing $soundfont (package timgm6mb-soundfont)" >&2; exit 1; }
[ -f "$bank" ] || { echo "missing the default bank $bank" >&2; exit 1; }

corpus="$root/../shared/corpus/midi"
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    files=("$corpus/ringtones/songs/FunToy8_sp.mid" "$corpus/ringtones/songs/Bach_Sonata3EMajor.mid"
        "$corpus/openttd-openmsx/run_for_your_life.mid" "$corpus/openttd-openmsx/boogi_marabi_redfarn.mid"
        "$corpus/pianobooster/01-ClairDeLaLune.mid" "$corpus/planetblupi-music-midi/music004.mid")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Processor seconds (user and system) a command takes, its output discarded.
cpu() {
    local TIMEFORMAT='%3U %3S' times
    times=$({ time "$@" >/dev/null 2>&1; } 2>&1)
    echo "$times" | awk '{ t = $1 + $2; if (t < 0.001) t = 0.001; print t }'
}

printf '%-32s %9s %12s %12s %12s %10s %10s\n' file music_s kestrel_rtf fluid_rtf timidity_rtf vs_fluid vs_timidity
for file in "${files[@]}"; do
    [ -f "$file" ] || { echo "skipping missing $file" >&2; continue; }
    # The music's length as Kestrel's loader measures it.
    duration=$("$tool" render "$file" --bank "$bank" -o "$work/k.wav" | head -1 | sed -E 's/.*duration ([0-9.]+) s.*/\1/')
    kestrel=$(cpu "$tool" render "$file" --bank "$bank" -o "$work/k.wav")
    fluid=$(cpu fluidsynth -ni -F "$work/f.wav" -r 22050 -o synth.polyphony=64 "$soundfont" "$file")
    timidity=$(cpu timidity -Ow -s 22050 -p 64 -o "$work/t.wav" "$file")
    printf '%-32s %9.2f %12.5f %12.5f %12.5f %9.1fx %9.1fx\n' "$(basename "$file")" "$duration" \
        "$(echo "scale=6; $kestrel / $duration" | bc)" "$(echo "scale=6; $fluid / $duration" | bc)" \
        "$(echo "scale=6; $timidity / $duration" | bc)" "$(echo "scale=2; $fluid / $kestrel" | bc)" \
        "$(echo "scale=2; $timidity / $kestrel" | bc)"
done
echo "rtf: processor seconds per second of music (smaller is faster); vs_*: the peer's time over Kestrel's"
