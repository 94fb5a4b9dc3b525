#!/usr/bin/env bash
# kestrel-tool check in shards with GNU parallel, on this machine: N shards of the catalogue run
# side by side (one worker each, as N machines would run them), their JSON Lines outputs are
# merged into one result and one HTML report, and the merged records are compared with those of
# one run over the whole catalogue. Run on demand (not part of CI).
#   scripts/check_shards.sh [N] [PATH...]   (default: 4 shards of ../shared/corpus)
# Across machines, give parallel --sshlogin instead (see the README).
# SPDX-License-Identifier: GPL-2.0-or-later
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=common.sh
source "$root/scripts/common.sh"

kestrel_install_packages
kestrel_build "$root/build" >/dev/null

shards=${1:-4}
shift || true
[ $# -gt 0 ] || set -- "$root/../shared/corpus"
tool="$root/build/tools/kestrel-tool"
out=$(mktemp -d)
echo "shards of $*: $out"

# Exit status 1 only says that some file fails; parallel counts those as failed jobs.
seq "$shards" | parallel --jobs "$shards" \
    "$tool" check --jobs 1 --format jsonl --shard "{}/$shards" "$(printf '%q ' "$@")" '>' "$out/shard{}.jsonl" || true
"$tool" check --merge "$out"/shard*.jsonl --format jsonl >"$out/merged.jsonl" || true
"$tool" check --merge "$out"/shard*.jsonl --report "$out/report.html" | tail -1 || true
"$tool" check --format jsonl "$@" >"$out/whole.jsonl" || true

if cmp -s <(sort "$out/merged.jsonl") <(sort "$out/whole.jsonl"); then
    echo "merged shards: the same $(wc -l <"$out/whole.jsonl") records as one run; report: $out/report.html"
else
    echo "merged shards differ from one run (see $out)" >&2
    exit 1
fi
