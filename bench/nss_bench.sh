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
