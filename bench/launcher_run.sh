#!/usr/bin/env bash
# Times the launcher's start against the floor: a minimal static launcher
# (build/launch_floor, bench/launch_floor.c) that does the same fork, exec
# and wait. Each side's added time is its run minus running the worker
# directly; the script prints the launcher's added time as a ratio to the
# floor's, with "--arch" and without it (the machine probe), and the targets.
#
#   bench/launcher_run.sh [BUILD_DIR] [CPU] [ROUNDS] [RUNS]
#
# BUILD_DIR holds vantorell, vantorell.qarx, launch_floor and the sample
# workers (default: the build/ folder of the source tree); CPU is the
# processor to pin to (default: the last one). The four commands are timed in
# ROUNDS hyperfine sessions (default 6) of RUNS runs each (default 300), the
# order rotated every round so that drifts of the machine fall on all alike;
# the added times come from the medians of all runs of each command, and, as
# a check less sensitive to other load on the machine, from their 10th
# percentiles.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cpu=${2:-$(($(nproc) - 1))}
rounds=${3:-6}
runs=${4:-300}

source "$root/bench/run_common.sh"
require_build_files launcher_run vantorell vantorell.qarx launch_floor \
  vantorell_x86_64 vantorell_avx2 vantorell_aarch64

# The sample workers are one program, so one of them times them all; the
# launcher without "--arch" starts whichever this machine calls for.
worker=$build/vantorell_x86_64
names=(floor arch default worker)
commands=(
  "$build/launch_floor $worker"
  "$build/vantorell --arch x86_64"
  "$build/vantorell"
  "$worker --argv0 $build/vantorell"
)

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for ((round = 0; round < rounds; ++round)); do
  args=()
  for ((k = 0; k < ${#names[@]}; ++k)); do
    i=$(((k + round) % ${#names[@]}))
    args+=(-n "${names[i]}" "${commands[i]}")
  done
  # hyperfine's notes on outliers are expected on a shared machine; its
  # errors are shown.
  if ! taskset -c "$cpu" hyperfine -N --style none --warmup 30 --runs "$runs" \
    --export-json "$dir/round$round.json" "${args[@]}" >/dev/null 2>"$dir/errors"; then
    cat "$dir/errors" >&2
    exit 1
  fi
done

python3 - "$dir" "$rounds" "$cpu" "$runs" <<'PY'
import json, statistics, sys
folder, rounds, cpu, runs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
times = {}
for r in range(rounds):
    for result in json.load(open(f"{folder}/round{r}.json"))["results"]:
        times.setdefault(result["command"], []).extend(t * 1e3 for t in result["times"])

def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]

print(f"pinned to CPU {cpu}, {rounds} interleaved rounds of {runs} runs each")
for label, q in (("medians", 0.5), ("10th percentiles", 0.1)):
    at = {name: quantile(values, q) for name, values in times.items()}
    added = {name: at[name] - at["worker"] for name in ("floor", "arch", "default")}
    print(f"{label}:")
    print(f"  worker directly:            {at['worker']:7.3f} ms")
    print(f"  floor adds:                 {added['floor']:7.3f} ms")
    print(f"  launcher --arch adds:       {added['arch']:7.3f} ms  "
          f"{added['arch'] / added['floor']:5.2f}x the floor (target at most 1.3x)")
    print(f"  launcher, no --arch, adds:  {added['default']:7.3f} ms  "
          f"{added['default'] / added['floor']:5.2f}x the floor (target at most 1.6x)")
PY
