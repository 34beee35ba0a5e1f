#!/usr/bin/env bash
# Times a whole launcher run with an explicit variant against running the
# same sample worker directly, in one hyperfine session pinned to one CPU,
# and prints both medians and their difference.
#
#   bench/launcher_run.sh [BUILD_DIR] [CPU] [VARIANT]
#
# BUILD_DIR holds vantorell, vantorell.qarx and vantorell_VARIANT (default:
# the build/ folder of the source tree); CPU is the processor to pin to
# (default: the last one); VARIANT defaults to x86_64.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cpu=${2:-$(($(nproc) - 1))}
variant=${3:-x86_64}

source "$root/bench/run_common.sh"
require_build_files launcher_run vantorell vantorell.qarx "vantorell_$variant"

json=$(mktemp)
trap 'rm -f "$json"' EXIT
time_runs "$json" \
  launcher "$build/vantorell --arch $variant" \
  worker "$build/vantorell_$variant --argv0 $build/vantorell"

python3 - "$json" "$cpu" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
launcher = results["launcher"]["median"] * 1e3
worker = results["worker"]["median"] * 1e3
print(f"pinned to CPU {sys.argv[2]}, medians of {len(results['launcher']['times'])} runs")
print(f"  launcher --arch:  {launcher:8.3f} ms")
print(f"  worker directly:  {worker:8.3f} ms")
print(f"  launcher adds:    {launcher - worker:8.3f} ms (target: under 1 ms)")
PY
