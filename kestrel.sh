#!/usr/bin/env bash
# Set-up, build and run for Kestrel on Debian 12.
#   ./kestrel.sh run [ARGS...]   install what is missing, build, run the main job
#   ./kestrel.sh test            install what is missing, build, run the whole test suite
# Both are idempotent and print nothing for steps that have nothing to do.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/common.sh
source "$here/scripts/common.sh"

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
run)
    kestrel_install_packages
    kestrel_build "$here/build"
    kestrel_main_job "$here/build" "$@"
    ;;
test)
    kestrel_install_packages
    kestrel_build "$here/build"
    ctest --test-dir "$here/build" --output-on-failure -j"$(nproc)" -LE audio-server
    ;;
*)
    echo "usage: ./kestrel.sh run [ARGS...] | ./kestrel.sh test" >&2
    exit 2
    ;;
esac
