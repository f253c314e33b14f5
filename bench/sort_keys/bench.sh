#!/usr/bin/env bash
# Sorting 100k rows: comparison that reads every text again against prepared keys.
set -euo pipefail
"${QUENDRY_BENCH_BUILD:?}/bench/sort_keys/sort_keys_bench"
