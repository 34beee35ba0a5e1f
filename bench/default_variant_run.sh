#!/usr/bin/env bash
# Times a whole launcher run that chooses its variant from the machine (the
# processor probe, the device database opened from the archive and the brand
# lookup) against the same run with "--arch" and against running the worker
# directly, in one hyperfine session pinned to one CPU; prints the medians.
#
#   bench/default_variant_run.sh [BUILD_DIR] [CPU] [VARIANT]
#
# BUILD_DIR holds vantorell, vantorell.qarx and the sample workers (default:
# the build/ folder of the source tree); CPU is the processor to pin to
# (default: the last one); VARIANT is the one the launcher picks on this
# machine (default: avx2 when the kernel lists the avx2 flag, else x86_64).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cpu=${2:-$(($(nproc) - 1))}
if [ -n "${3:-}" ]; then
  variant=$3
elif grep -qw avx2 /proc/cpuinfo; then
  variant=avx2
else
  variant=x86_64
fi

source "$root/bench/run_common.sh"
require_build_files default_variant_run vantorell vantorell.qarx "vantorell_$variant"

json=$(mktemp)
trap 'rm -f "$json"' EXIT
time_runs "$json" \
  default "$build/vantorell" \
  arch "$build/vantorell --arch $variant" \
  worker "$build/vantorell_$variant --argv0 $build/vantorell"

python3 - "$json" "$cpu" "$variant" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
default = results["default"]["median"] * 1e3
arch = results["arch"]["median"] * 1e3
worker = results["worker"]["median"] * 1e3
print(f"pinned to CPU {sys.argv[2]}, variant {sys.argv[3]}, medians of {len(results['default']['times'])} runs")
print(f"  launcher, no --arch:  {default:8.3f} ms")
print(f"  launcher --arch:      {arch:8.3f} ms")
print(f"  worker directly:      {worker:8.3f} ms")
print(f"  choosing the variant: {default - arch:8.3f} ms")
print(f"  launcher adds:        {default - worker:8.3f} ms over the worker")
PY
