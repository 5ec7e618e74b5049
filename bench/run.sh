#!/usr/bin/env bash
# Builds the bench preset and prints the measured cost of the audio path as
# Markdown tables: one command for the figures in the README's Performance
# section. The echo and auto-wah examples run beside their hand-fused loops
# and the code faust generates for the same networks (when faust is
# installed) in the same run, so their ratios come from interleaved medians.
#
#   bash bench/run.sh                          # ten repetitions, medians
#   bash bench/run.sh --benchmark_filter=tail  # any Google Benchmark flag
#
# The full console output and a JSON record land in build/bench/. The
# figures are CPU time of one thread, repetitions interleaved at random so
# that a change in the machine's load hits every benchmark alike; run on an
# idle machine and repeat.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset bench >/dev/null
cmake --build --preset bench --target morvane_bench -j 2 >/dev/null

log=build/bench/bench-console.txt
./build/bench/bench/morvane_bench \
  --benchmark_repetitions=10 --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out=build/bench/bench.json --benchmark_out_format=json \
  "$@" >"$log" 2>&1

cpu=$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ *//' || true)
load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || true)
echo "Measured on ${cpu:-an unknown CPU} ($(nproc) cores), load average ${load:-unknown}; medians of 10 interleaved runs."
grep -m1 'faust was not found' "$log" || true
sed -n '/^| design/,$p' "$log"
