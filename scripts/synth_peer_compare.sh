#!/usr/bin/env bash
# Peer comparison of the MIDI synthesizer, run on demand (not part of CI): renders the same
# MIDI files with Kestrel (default bank), FluidSynth and TiMidity++ (both with the TimGM6mb
# SoundFont the default bank is made from) at a polyphony limit of 64 and prints every engine's
# real-time factor (processor time per second of music, process start and file writing
# included; processor time rather than wall time, so that other work on the machine does not
# blur the ratios) and how many times faster Kestrel is, per file, by geometric mean and on the
# densest file (the highest peak polyphony). Each engine renders each file REPEATS times
# (default 5), the engines taking turns; the median time counts, and each ratio is the median
# of the ratios within each round. Installs fluidsynth and
# timidity when missing.
#   [REPEATS=N] scripts/synth_peer_compare.sh [FILE.mid ...]   (default: a few corpus files)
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

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

repeats=${REPEATS:-5}
names=()
for file in "${files[@]}"; do
    [ -f "$file" ] || { echo "skipping missing $file" >&2; continue; }
    n=${#names[@]}
    names+=("$file")
    # The music's length and peak polyphony as Kestrel's player reports them.
    report=$("$tool" render "$file" --bank "$bank" -o "$work/k.wav")
    echo "$report" | head -1 | sed -E 's/.*duration ([0-9.]+) s.*/\1/' >"$work/$n.duration"
    echo "$report" | sed -nE 's/.*peak polyphony ([0-9]+) of.*/\1/p' >"$work/$n.voices"
done
for ((r = 0; r < repeats; r++)); do
    for n in "${!names[@]}"; do
        file=${names[$n]}
        # Each engine writes a new file: replacing the previous file's output would charge the
        # engine for dropping that file from the page cache (tens of megabytes for long files).
        rm -f "$work/k.wav" "$work/f.wav" "$work/t.wav"
        cpu "$tool" render "$file" --bank "$bank" -o "$work/k.wav" >>"$work/$n.kestrel"
        cpu fluidsynth -ni -F "$work/f.wav" -r 22050 -o synth.polyphony=64 "$soundfont" "$file" >>"$work/$n.fluid"
        cpu timidity -Ow -s 22050 -p 64 -o "$work/t.wav" "$file" >>"$work/$n.timidity"
    done
done

printf '%-32s %8s %6s %12s %12s %12s %9s %11s\n' file music_s voices kestrel_rtf fluid_rtf timidity_rtf vs_fluid \
    vs_timidity
for n in "${!names[@]}"; do
    duration=$(cat "$work/$n.duration")
    voices=$(cat "$work/$n.voices")
    kestrel=$(median <"$work/$n.kestrel")
    fluid=$(median <"$work/$n.fluid")
    timidity=$(median <"$work/$n.timidity")
    # Each ratio from the runs of one round, which ran side by side: the machine's speed drifts
    # less within a round than over the whole run.
    vs_fluid=$(paste "$work/$n.fluid" "$work/$n.kestrel" | awk '{ print $1 / $2 }' | median)
    vs_timidity=$(paste "$work/$n.timidity" "$work/$n.kestrel" | awk '{ print $1 / $2 }' | median)
    echo "$(basename "${names[$n]}") $duration $voices $kestrel $fluid $timidity $vs_fluid $vs_timidity"
done | awk '
    { printf "%-32s %8.2f %6d %12.5f %12.5f %12.5f %8.1fx %10.1fx\n", $1, $2, $3, $4 / $2, $5 / $2, $6 / $2, $7, $8
      fluid += log($7); timidity += log($8); count++
      if ($3 > densest_voices) { densest_voices = $3; densest = $1; densest_fluid = $7; densest_timidity = $8 } }
    END { if (!count) exit
          printf "geometric mean: %.1fx FluidSynth, %.1fx TiMidity++\n", exp(fluid / count), exp(timidity / count)
          printf "densest (%s, %d voices): %.1fx FluidSynth, %.1fx TiMidity++\n", densest, densest_voices,
              densest_fluid, densest_timidity }'
echo "rtf: processor seconds per second of music (smaller is faster), median of $repeats rounds; vs_*: the" \
    "median over the rounds of the peer's time over Kestrel's"
