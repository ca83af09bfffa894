#!/usr/bin/env bash
# The cluster recipe on a real batch system: a single-node Slurm started here runs
# examples/cluster/acquire-shards.sbatch as a job array over a generated library in 4
# shards; merge-shards imports the results, and the library must equal, item for item,
# what a one-machine `kadrel acquire` of the same folder stores (every value but the
# dates bit for bit, and the attributes as created).
#
#   shards-on-slurm.sh KADREL EXAMPLES_CLUSTER_FOLDER
#
# Exit 0: equal; 1: a difference or a failure; 77: skipped (the reason on stderr).
set -uo pipefail
kadrel=$(realpath "$1")
recipe=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
shards=4

for p in ffmpeg sqlite3; do command -v "$p" >/dev/null || { echo "shards-on-slurm: $p is missing" >&2; exit 77; }; done

work=$(mktemp -d /tmp/kadrel-slurm.XXXXXX)
chmod 0755 "$work"
cleanup() {
  bash "$here/slurm-node.sh" stop "$work/node"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "shards-on-slurm: $*" >&2
  for log in "$work"/out/*.log "$work"/node/log/slurmd.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

bash "$here/slurm-node.sh" start "$work/node"
status=$?
[ $status -eq 0 ] || exit $status
export SLURM_CONF="$work/node/slurm.conf"

# The library: drum loops at several tempos in two folders, and noise that never settles.
mkdir -p "$work/music/A" "$work/music/B c"
i=0
for bpm in 87 96 100 120 124 128 140 150; do
  beat=$(awk "BEGIN { print 60 / $bpm }")
  kick="0.8*sin(2*PI*(50+100*exp(-30*mod(t,$beat)))*mod(t,$beat))*exp(-25*mod(t,$beat))"
  hat="0.15*(random(0)*2-1)*exp(-160*mod(t+$beat/2,$beat))"
  folder=$([ $((i % 2)) -eq 0 ] && echo A || echo "B c")
  ffmpeg -loglevel error -y -f lavfi -i "aevalsrc='$kick+$hat':s=22050:d=8" -c:a flac -sample_fmt s16 \
    "$work/music/$folder/loop $bpm.flac" || fail "ffmpeg could not make a track"
  i=$((i + 1))
done
ffmpeg -loglevel error -y -f lavfi -i "anoisesrc=d=5:r=22050" -sample_fmt s16 "$work/music/A/noise.wav" ||
  fail "ffmpeg could not make the noise"
# What lies beside the tracks in a real library, which no shard must be handed.
printf '\377\330\377\340 not a picture really' >"$work/music/A/cover.jpg"
printf 'FILE "loop 87.flac" WAVE\n  TRACK 01 AUDIO\n' >"$work/music/A/album.cue"
XDG_CONFIG_HOME="$work/list-home/config" XDG_DATA_HOME="$work/list-home/data" \
  "$kadrel" acquire --list-only "$work/music" >"$work/tracks.txt" || fail "acquire --list-only failed"
tracks=$(wc -l <"$work/tracks.txt")
[ "$tracks" -eq 9 ] || fail "the list holds $tracks files, not the 9 tracks: $(cat "$work/tracks.txt")"

# The compute side keeps its own (empty) settings: it must need none.
mkdir -p "$work/out" "$work/node-home"
(
  cd "$work/out" || exit 1
  HOME="$work/node-home" XDG_CONFIG_HOME="$work/node-home/config" XDG_DATA_HOME="$work/node-home/data" \
    timeout 90 sbatch --wait --parsable --array=0-$((shards - 1)) --cpus-per-task=2 --time=5 \
    --output="$work/out/shard-%a.log" \
    --export=ALL,LIST="$work/tracks.txt",OUT="$work/out",KADREL="$kadrel" "$recipe/acquire-shards.sbatch" >"$work/job-id"
) || fail "the job array did not finish well (job $(cat "$work/job-id" 2>/dev/null))"
[ -z "$(ls -A "$work/node-home" 2>/dev/null)" ] || fail "a shard wrote settings or a library: $(find "$work/node-home")"

# Each track in exactly one shard.
measured=$(cat "$work"/out/shard-*.jsonl | python3 -c '
import json, sys
keys = [json.loads(l)["key"] for l in sys.stdin if l.strip()]
assert len(keys) == len(set(keys)), "a track in two shards"
print(len(keys))') || fail "the shards overlap"
[ "$measured" -eq "$tracks" ] || fail "the shards hold $measured of $tracks tracks"

export HOME="$work/merged" XDG_CONFIG_HOME="$work/merged/config" XDG_DATA_HOME="$work/merged/data"
KADREL="$kadrel" "$recipe/merge-shards" "$work/out" "$shards" >"$work/merge.txt" 2>&1 ||
  fail "merge-shards failed: $(cat "$work/merge.txt")"
grep -q "imported $tracks results; skipped 0 changed since, 0 set by hand; 0 not measured; 0 bad lines" "$work/merge.txt" ||
  fail "merge-shards said: $(cat "$work/merge.txt")"

export HOME="$work/single" XDG_CONFIG_HOME="$work/single/config" XDG_DATA_HOME="$work/single/data"
"$kadrel" acquire --jobs 2 "$work/music" >"$work/single.txt" 2>&1 || fail "the one-machine acquire failed: $(cat "$work/single.txt")"

content() {
  sqlite3 "$1" "SELECT key, display_name, type_code, flags FROM attributes ORDER BY key;
    SELECT i.key, v.attribute_key, v.vt, v.payload FROM item_values v JOIN items i ON i.id = v.item_id
    WHERE v.attribute_key <> 'Last_Acquire_Date' ORDER BY i.key, v.attribute_key;
    SELECT i.key, v.vt FROM item_values v JOIN items i ON i.id = v.item_id
    WHERE v.attribute_key = 'Last_Acquire_Date' ORDER BY i.key;"
}
single_db="$work/single/data/Norvik/Lorvane/QDAT_1.qdb"
merged_db="$work/merged/data/Norvik/Lorvane/QDAT_1.qdb"
[ -f "$merged_db" ] || fail "no merged library at $merged_db"
content "$single_db" >"$work/single.content"
content "$merged_db" >"$work/merged.content"
[ "$(grep -c "|Kadrel_File_Inode|20|" "$work/single.content")" -eq "$tracks" ] || fail "the one-machine library lacks identities"
diff -u "$work/single.content" "$work/merged.content" >"$work/diff" ||
  fail "the merged library differs from the one-machine library:
$(cat "$work/diff")"
echo "shards-on-slurm: $tracks tracks in $shards shards on Slurm, merged library equal to a one-machine acquire"
