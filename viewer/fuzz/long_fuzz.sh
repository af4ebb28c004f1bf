#!/usr/bin/env bash
# The long fuzzing pass of `make bench`: each reader for FUZZ_SECONDS (default 120), reporting executions and
# findings. Findings (crash-*, leak-*, oom-* files) are kept under $BUILD/viewer/fuzz-long/<format>/.
set -uo pipefail
BUILD=${BUILD:-build}
seconds=${FUZZ_SECONDS:-120}
fuzzer="$BUILD/viewer/viewer_fuzz"
if [[ ! -x "$fuzzer" ]]; then
  echo "viewer fuzz: $fuzzer is missing (clang-14 and libclang-rt-14-dev build it)" >&2
  exit 1
fi
"$BUILD/viewer/viewer_fuzz_seeds" "$BUILD/viewer/fuzz-seeds"
status=0
for format in glb gltf obj stl 3mf pcd; do
  work="$BUILD/viewer/fuzz-long/$format"
  mkdir -p "$work/corpus"
  log="$work/log.txt"
  seeds="$BUILD/viewer/fuzz-seeds/$format"
  [[ -d "$seeds" ]] || seeds="$BUILD/viewer/fuzz-seeds/gltf"
  TESSARY_FUZZ_FORMAT=$format "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -max_len=262144 -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$log" 2>&1
  rc=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  [[ -n "$execs" ]] || execs=$(grep -oE '#[0-9]+' "$log" | tail -1 | tr -d '#')
  findings=$(find "$work" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'oom-*' | wc -l)
  echo "viewer fuzz $format: ${execs:-0} executions in ${seconds}s, $findings findings (exit $rc)"
  [[ $rc -eq 0 && $findings -eq 0 ]] || status=1
done
exit $status
