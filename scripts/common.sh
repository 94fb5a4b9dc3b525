# Shared steps of kestrel.sh and .ci/run. Sourced, not run.
# SPDX-License-Identifier: GPL-2.0-or-later

# Debian packages every build needs: toolchain, field libraries, test and benchmark frameworks.
KESTREL_PACKAGES=(
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
    libsndfile1-dev libsoxr-dev libspeex-dev portaudio19-dev libgig-dev libucl-dev libspandsp-dev
    qt6-base-dev sox
    libtomlplusplus-dev nlohmann-json3-dev libxml2-dev parallel
)

# SoundFonts: TimGM6mb is converted into the default sound bank, both serve the converter's
# tests. Without them the build makes the default bank of synthesised waves.
KESTREL_SOUNDFONT_PACKAGES=(timgm6mb-soundfont csound-soundfont)

kestrel_as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages that are missing; silent when all are present.
kestrel_install_packages() {
    local missing=() pkg
    for pkg in "${KESTREL_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        kestrel_as_root apt-get update -qq
        kestrel_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
    kestrel_install_soundfonts
}

# Installs the SoundFonts that are missing; says so when they cannot be had.
kestrel_install_soundfonts() {
    local missing=() pkg
    for pkg in "${KESTREL_SOUNDFONT_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    if ! { kestrel_as_root apt-get update -qq &&
        kestrel_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null; }; then
        echo "Could not install ${missing[*]}: the default sound bank will be made of synthesised waves" >&2
    fi
}

# kestrel_build DIR [CMAKE ARGS...]: configures once, then builds incrementally. Quiet on
# success; on failure it shows the end of the build log. KESTREL_WERROR=ON in the environment
# (CI, developers) makes compiler warnings errors; users' builds keep them warnings.
kestrel_build() {
    local dir=$1 log werror=${KESTREL_WERROR:-OFF}
    shift
    log=$(mktemp)
    if [ -f "$dir/build.ninja" ] && ! grep -q "^KESTREL_WERROR:BOOL=$werror\$" "$dir/CMakeCache.txt"; then
        cmake -S "$KESTREL_ROOT" -B "$dir" -DKESTREL_WERROR="$werror" >"$log" 2>&1 || true
    fi
    if ! { [ -f "$dir/build.ninja" ] || cmake -S "$KESTREL_ROOT" -B "$dir" -G Ninja -DKESTREL_WERROR="$werror" "$@"; } >"$log" 2>&1 ||
        ! cmake --build "$dir" -j"$(nproc)" >>"$log" 2>&1; then
        tail -n 60 "$log" >&2
        rm -f "$log"
        echo "build in $dir failed" >&2
        return 1
    fi
    rm -f "$log"
}

# The bundled content: the ringtone first (the window loads it), then the ADPCM chime.
KESTREL_BUNDLED_CONTENT=(content/RinginReggae_sp_rt.mid content/chime.adp)

# The main job: the simulator window with the bundled content in its playlist (its raw copy
# goes to out/); without a display, the bundled chime rendered to out/chime.wav. With
# arguments, kestrel-tool runs with them instead.
kestrel_main_job() {
    local dir=$1 file
    shift
    if [ $# -gt 0 ]; then
        "$dir/tools/kestrel-tool" "$@"
        return
    fi
    mkdir -p "$KESTREL_ROOT/out"
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
        local files=()
        for file in "${KESTREL_BUNDLED_CONTENT[@]}"; do
            files+=("$KESTREL_ROOT/$file")
        done
        (cd "$KESTREL_ROOT/out" && "$dir/simulator/kestrel" "${files[@]}")
        return
    fi
    echo "No display (DISPLAY and WAYLAND_DISPLAY are empty): rendering content/chime.adp instead of opening the window"
    "$dir/tools/kestrel-tool" render "$KESTREL_ROOT/content/chime.adp" -o "$KESTREL_ROOT/out/chime.wav"
}

KESTREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
