# shellcheck shell=bash disable=SC2034  # sets variables for the scripts that source it
# Helpers shared by the benchmark scripts (bench/throughput/run, bench/peers/run).
# Source it; it defines functions and a few variables, and runs nothing itself.
#
#   bench_root                 the checkout's top folder
#   find_kadrel                sets KADREL to the kadrel program (or fails with a hint)
#   make_workdir               sets WORK to a fresh temporary folder, removed on exit
#   isolate_user_dirs          points XDG_CONFIG_HOME and XDG_DATA_HOME into $WORK
#   ensure_packages PKG...     installs the Debian packages that are missing
#   measure CMD...             runs CMD and sets M_CPU, M_WALL, M_RSS, M_STATUS
#   median NUMBER...           prints the median
#   audio_seconds FILE         prints the file's duration in seconds

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# The kadrel program: $KADREL when set, else the release build of this checkout.
find_kadrel() {
  KADREL=${KADREL:-$bench_root/build/default/bin/kadrel}
  if [ ! -x "$KADREL" ]; then
    echo "bench: no kadrel program at $KADREL" >&2
    echo "bench: build it (cmake --preset default && cmake --build build/default --target kadrel)" >&2
    echo "bench: or name one with KADREL=/path/to/kadrel" >&2
    exit 1
  fi
  KADREL=$(cd "$(dirname "$KADREL")" && pwd)/$(basename "$KADREL")
}

make_workdir() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/kadrel-bench.XXXXXX")
  # shellcheck disable=SC2064  # the folder is fixed now
  trap "rm -rf '$WORK'" EXIT
}

# Every run gets its own registry and library database, so a benchmark never
# touches the user's own settings or music library.
isolate_user_dirs() {
  export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
}

ensure_packages() {
  local missing=() p status
  for p in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "bench: installing ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Writes the CPU times (user + sys) of every child this shell has waited for so
# far into FILE. `times` is a builtin and must run in this shell itself: in a
# command substitution it would count only the subshell's own children.
snapshot_children_cpu() {
  times > "$1"
}

# Seconds of CPU between two snapshots.
cpu_between() {
  awk 'function s(x) { sub(/s$/, "", x); split(x, a, "m"); return a[1] * 60 + a[2] }
       FNR == 2 { c[++n] = s($1) + s($2) } END { printf "%.3f\n", c[2] - c[1] }' "$1" "$2"
}

# Runs CMD with its output in $WORK/out and $WORK/err. Sets M_CPU (user + sys
# seconds of CMD and everything it started), M_WALL (seconds), M_RSS (the largest
# resident set of CMD or any process it waited for, KiB) and M_STATUS (its exit
# status). With cpu_of built beside $KADREL the CPU is CMD's own, to the
# microsecond; without it, it is what `times` sees, to the millisecond, and holds
# this shell's fork and /usr/bin/time as well (2 to 5 ms a run here).
measure() {
  local start end timer=${KADREL:+$(dirname "$KADREL")/cpu_of}
  M_STATUS=0
  if [ -n "$timer" ] && [ -x "$timer" ]; then
    rm -f "$WORK/usage"
    start=$EPOCHREALTIME
    "$timer" "$WORK/usage" "$@" > "$WORK/out" 2> "$WORK/err" || M_STATUS=$?
    end=$EPOCHREALTIME
    M_CPU=nan M_RSS=0
    [ -s "$WORK/usage" ] && read -r M_CPU M_RSS < <(awk '{ printf "%.6f %d\n", $1 + $2, $3 }' "$WORK/usage")
  else
    snapshot_children_cpu "$WORK/cpu.before"
    start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$WORK/rss" "$@" > "$WORK/out" 2> "$WORK/err" || M_STATUS=$?
    end=$EPOCHREALTIME
    snapshot_children_cpu "$WORK/cpu.after"
    M_CPU=$(cpu_between "$WORK/cpu.before" "$WORK/cpu.after")
    M_RSS=$(tail -n 1 "$WORK/rss")
  fi
  M_WALL=$(awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

audio_seconds() {
  ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"
}

# The "tempo" number of a one-line JSON object on stdin, "-" when there is none.
json_tempo() {
  grep -o '"tempo":[-0-9.e]*' | head -n 1 | cut -d: -f2 | grep . || echo -
}

# A tempo as the tools print it, trimmed to at most two decimals: 120, 119.97.
fmt_tempo() {
  awk -v t="$1" 'BEGIN {
    if (t !~ /^-?[0-9.]+([eE][-+]?[0-9]+)?$/) { print "-"; exit }
    s = sprintf("%.2f", t); sub(/0+$/, "", s); sub(/\.$/, "", s); print s }'
}
