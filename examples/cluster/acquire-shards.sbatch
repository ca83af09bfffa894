#!/usr/bin/env bash
# One shard of a batch: measures the tracks of shard K of N of a track list and writes
# their results, one JSON object per line, for `kadrel import` on one machine later.
# No library database is opened on the compute nodes (SQLite must not be written by
# many machines over a network file system); each task writes only its own file.
#
#   sbatch --array=0-$((N-1)) --export=ALL,LIST=/share/tracks.list,NUL=1,OUT=/share/results \
#          examples/cluster/acquire-shards.sbatch
#
# LIST  the tracks, one path per line as the compute nodes see them (NUL-separated when
#       NUL=1), made with acquire's own walk, so that cover art, cue sheets and other
#       files that are not audio are left out, in the order acquire reads them:
#         kadrel acquire --list-only --null /share/music > /share/tracks.list   (NUL=1)
# OUT   a folder on shared storage for shard-K.jsonl (made when missing)
# KADREL the kadrel program (default: kadrel on PATH)
#
# A task writes shard-K.jsonl.part and renames it to shard-K.jsonl once its acquire has
# run to the end, so the merge step never takes an unfinished shard for a whole one.
# The task fails (as acquire does) when a track could not be measured; its file holds
# the failure lines beside the results all the same.
#SBATCH --job-name=kadrel-shards
#SBATCH --cpus-per-task=4
#SBATCH --mem-per-cpu=300M
#SBATCH --time=02:00:00
#SBATCH --output=kadrel-shard-%A_%a.log
set -uo pipefail

: "${LIST:?set LIST to the track list}" "${OUT:?set OUT to the results folder}"
: "${SLURM_ARRAY_TASK_ID:?submit this script as a job array (sbatch --array=0-N)}"
kadrel=${KADREL:-kadrel}
shard=$SLURM_ARRAY_TASK_ID
# Shards are numbered 0 … N-1 by the array's own size; arrays with steps or that do
# not start at 0 would leave shards out.
count=${SLURM_ARRAY_TASK_COUNT:?}
if [ "${SLURM_ARRAY_TASK_MIN:-0}" != 0 ] || [ "${SLURM_ARRAY_TASK_MAX:-}" != "$((count - 1))" ]; then
  echo "acquire-shards: submit with --array=0-$((count - 1)) (this array runs ${SLURM_ARRAY_TASK_MIN:-?}-${SLURM_ARRAY_TASK_MAX:-?})" >&2
  exit 2
fi
list_options=(--from-list "$LIST")
[ "${NUL:-0}" = 1 ] && list_options+=(--null)

mkdir -p "$OUT"
part="$OUT/shard-$shard.jsonl.part"
"$kadrel" acquire --json --no-store --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --shard "$shard/$count" "${list_options[@]}" >"$part"
status=$?
# 0: every track measured; 1: some failed (their lines say why). Anything else (a
# usage error, a signal at the time limit) leaves the .part file for a look.
if [ "$status" -le 1 ]; then
  mv -f "$part" "$OUT/shard-$shard.jsonl"
fi
exit "$status"
