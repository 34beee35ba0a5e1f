# Shared by the whole-run timing scripts; source it, do not run it.
#
# require_build_files NAME FILE...: stops when a file is missing from $build.
# time_runs JSON NAME COMMAND [NAME COMMAND]...: one hyperfine session pinned
#   to $cpu, with no shell between hyperfine and the programs (-N), so every
#   command pays the same fork and exec cost and differences are the
#   programs' own work; results go to JSON.

require_build_files() {
  local script=$1
  shift
  local file
  for file in "$@"; do
    if [ ! -e "$build/$file" ]; then
      echo "$script: $build/$file is missing; build the project first" >&2
      exit 1
    fi
  done
}

time_runs() {
  local json=$1
  shift
  local args=()
  while (($#)); do
    args+=(-n "$1" "$2")
    shift 2
  done
  taskset -c "$cpu" hyperfine -N --style basic --warmup 50 --runs 500 \
    --export-json "$json" "${args[@]}" >/dev/null
}
