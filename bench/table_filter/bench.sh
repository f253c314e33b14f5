#!/usr/bin/env bash
# Filtering 100k rows as a person types: the time of each keystroke's filter.
set -euo pipefail
"${QUENDRY_BENCH_BUILD:?}/bench/table_filter/table_filter_bench"
