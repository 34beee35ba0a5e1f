#!/usr/bin/env bash
# SHA-1 throughput, ours beside OpenSSL's: the program runs twice, once with
# OpenSSL free to use the SHA extensions and once with OPENSSL_ia32cap empty,
# which leaves OpenSSL its integer-only code. Our paths do not read it.
# Usage: bench/sha1_compare.sh [BUILD_DIR]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
bench=$build/bench/sha1_bench
args=(--benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true)

echo "== ours (portable, SHA-NI) and OpenSSL with its SHA extensions"
taskset -c 0 "$bench" "${args[@]}"
echo
echo "== OpenSSL integer-only (OPENSSL_ia32cap empty)"
OPENSSL_ia32cap= taskset -c 0 "$bench" "${args[@]}" --benchmark_filter='BM_OpenSSL'
