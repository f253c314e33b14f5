# Sourced by the benches that read a generated directory through nss_wrapper. The caller
# sets tmp (the folder with passwd and group) before calling wrapped or getent_seconds.

nss_wrapper_library() {
  local candidate
  for candidate in /usr/lib/x86_64-linux-gnu/libnss_wrapper.so /usr/lib64/libnss_wrapper.so \
                   /usr/lib/libnss_wrapper.so; do
    [ -e "$candidate" ] && { echo "$candidate"; return 0; }
  done
  return 1
}

wrapped() {
  LD_PRELOAD="$wrapper" NSS_WRAPPER_PASSWD="$tmp/passwd" NSS_WRAPPER_GROUP="$tmp/group" "$@"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", e - s }'; }

# The floor every figure is a ratio to: getent passwd plus getent group, timed once.
getent_seconds() {
  local start end
  start=$EPOCHREALTIME
  wrapped getent passwd >/dev/null
  wrapped getent group >/dev/null
  end=$EPOCHREALTIME
  seconds "$start" "$end"
}

# The size of the generated directory: 100k users, 5k groups, three memberships a user
# unless the caller (scripts/bench --large) asks for more. QUENDRY_BENCH_HOMES=1 makes every
# user's home (a real machine's exist; otherwise each is missing, a finding per user).
bench_users=${QUENDRY_BENCH_USERS:-100000}
bench_groups=${QUENDRY_BENCH_GROUPS:-5000}
bench_memberships=${QUENDRY_BENCH_MEMBERSHIPS:-3}
bench_homes=()
[ "${QUENDRY_BENCH_HOMES:-0}" = 1 ] && bench_homes=(--homes)

# Fills $tmp with the directory of those sizes. With QUENDRY_BENCH_FIXTURE (a folder in
# the build tree) the directory is made there once and each bench copies it in by hard
# links, as making a million users takes a while.
make_fixture() {
  local sizes="$bench_users $bench_groups $bench_memberships" kept=${QUENDRY_BENCH_FIXTURE:-}
  if [ -z "$kept" ]; then
    "$QUENDRY_BENCH_BUILD/bench/directory/make_directory_fixture" "$tmp" $sizes \
      "${bench_homes[@]}" >/dev/null
    return
  fi
  # The homes live in the kept folder, which passwd names.
  if [ "$(cat "$kept/sizes" 2>/dev/null)" != "$sizes${bench_homes[*]:+ homes}" ]; then
    rm -rf "$kept"
    mkdir -p "$kept"
    "$QUENDRY_BENCH_BUILD/bench/directory/make_directory_fixture" "$kept" $sizes \
      "${bench_homes[@]}" >/dev/null
    echo "$sizes${bench_homes[*]:+ homes}" >"$kept/sizes"
  fi
  local f
  for f in passwd group local_passwd local_group lastlog wtmp; do
    ln "$kept/$f" "$tmp/$f" 2>/dev/null || cp "$kept/$f" "$tmp/$f"
  done
}

# Runs a command under nss_wrapper with the heap counter of bench/heap ahead of it; the
# counter's figure ("heap_peak_mb: MB") goes to the file $1. The counter goes into this
# process alone: a timeout before it (which forks) would write the report instead.
heap_counted() {
  local report=$1
  shift
  LD_PRELOAD="$QUENDRY_BENCH_BUILD/bench/heap/heap_counter.so $wrapper" \
    NSS_WRAPPER_PASSWD="$tmp/passwd" NSS_WRAPPER_GROUP="$tmp/group" \
    QUENDRY_HEAP_REPORT="$report" "$@"
}

# Prints PREFIX_heap_peak_mb from the report $2, nss_wrapper's share of it (the heap of a
# program that reads every user and group through nss_wrapper and keeps nothing) and the
# peak less that share.
heap_figures() {
  local prefix=$1 report=$2 peak share
  [ -s "$tmp/nss_share" ] ||
    heap_counted "$tmp/nss_share" "$QUENDRY_BENCH_BUILD/bench/heap/nss_share"
  peak=$(awk -F': ' '$1 == "heap_peak_mb" { print $2 }' "$report")
  share=$(awk -F': ' '$1 == "heap_peak_mb" { print $2 }' "$tmp/nss_share")
  echo "${prefix}_heap_peak_mb: $peak"
  echo "${prefix}_heap_nss_wrapper_share_mb: $share"
  echo "${prefix}_heap_peak_less_nss_wrapper_mb: $(awk -v a="$peak" -v b="$share" \
    'BEGIN { printf "%.1f", a - b }')"
}
