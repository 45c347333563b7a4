#!/bin/sh
# A run of the patch fuzzer from the table's patches, in a folder of its own
# under TMPDIR that goes at the end. An input that fails is printed in hex,
# to be made a row of the table.
#   fuzz.sh SEED_WRITER FUZZER SECONDS [LIBFUZZER FLAGS...]   (SEED_WRITER true: no seeds)
set -eu
seeds=$1 fuzzer=$2 seconds=$3
shift 3
dir=$(mktemp -d "${TMPDIR:-/tmp}/patch-fuzz.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/seeds" "$dir/corpus"
"$seeds" "$dir/seeds"
status=0
# One allocation over 80 MB is a failure: no result may pass 64 MiB. An
# input that runs for seconds is one that loops.
"$fuzzer" -max_total_time="$seconds" -malloc_limit_mb=80 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/" "$@" "$dir/corpus" "$dir/seeds" || status=$?
for input in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*; do
    [ -e "$input" ] || continue
    echo "fuzz.sh: the failing input ${input##*/}, in hex:"
    od -An -tx1 -v "$input"
done
exit $status
