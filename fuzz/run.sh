#!/usr/bin/env bash
# Runs one fuzz target of a KORVUN_FUZZ build for SECONDS over its corpus and
# says how many inputs it ran and what it found.
#
#   fuzz/run.sh BUILD_DIR TARGET SECONDS [JOBS]
#
# TARGET is midi, cmf, ibk, sbi, library, voc, wav, raw, mixer, hostile or opl2. The seeds are the shared
# corpus's files of the target's kind (../shared/corpus, or
# $KORVUN_CORPUS_DIR) and the examples. With JOBS above 1 that many processes
# fuzz at once (libFuzzer's fork mode) and the inputs worth keeping grow the
# corpus in BUILD_DIR/fuzz/corpus/TARGET, which the next long run starts from;
# JOBS 0 is the short run of the test command: the seeds alone, nothing kept.
# A finding (a crash, a sanitizer's report, a hang, memory without end) is
# written to BUILD_DIR/fuzz/findings/TARGET/ (BUILD_DIR/fuzz/short/findings/
# for a short run) and the status is nonzero.
set -euo pipefail
# Read whole before it runs (a long run outlives edits of this file).
{
build=$(cd "$1" && pwd)
target=$2
seconds=$3
jobs=${4:-1}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
shared=${KORVUN_CORPUS_DIR:-$source_dir/../shared/corpus}
binary=$build/fuzz/fuzz_$target
[[ -x $binary ]] || { echo "fuzz: no target $binary" >&2; exit 2; }

case $target in
  midi) kind=mid; example=DEMO.MID ;;
  cmf) kind=cmf; example=DEMO.CMF ;;
  ibk) kind=ibk; example= ;;
  sbi) kind=sbi; example= ;;
  voc) kind=voc; example=DEMO.VOC ;;
  wav) kind=wav; example=DEMO.WAV ;;
  library | raw | mixer | hostile | opl2) kind=; example= ;;
  *) echo "fuzz: unknown target $target" >&2; exit 2 ;;
esac
# Sampled sound is streamed from files longer than one image.
max_len=65536
[[ $kind == voc || $kind == wav || $target == raw ]] && max_len=262144

# A short run keeps its seeds and its log apart, so that it can run beside a
# long one.
work=$build/fuzz
((jobs == 0)) && work=$build/fuzz/short
seeds=$work/seeds/$target
rm -rf "$seeds"
mkdir -p "$seeds"
[[ -n $example && -f $source_dir/examples/$example ]] && cp "$source_dir/examples/$example" "$seeds/"
[[ $target == library ]] && python3 "$source_dir/fuzz/seed_library.py" "$seeds"
[[ $target == raw || $target == mixer || $target == hostile ]] && python3 "$source_dir/fuzz/seed_prefixed.py" "$target" "$seeds" "$source_dir/examples"
inputs=("$seeds")
[[ -n $kind && -d $shared/$kind ]] && inputs+=("$shared/$kind")

findings=$work/findings/$target
mkdir -p "$findings"
found_before=$(find "$findings" -type f | wc -l)
log=$work/$target.log
if ((jobs == 0)); then
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
  mode=()
else
  corpus=$build/fuzz/corpus/$target
  mkdir -p "$corpus"
  mode=()
  ((jobs > 1)) && mode=(-fork="$jobs")
fi

status=0
started=$SECONDS
ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
  "$binary" "${mode[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
  -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "${inputs[@]}" >"$log" 2>&1 || status=$?

# The count of inputs run: the final statistics of one process, or the
# fork mode's last progress line (its parent, interrupted, counts 0 itself).
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
[[ -n $runs && $runs != 0 ]] || runs=$(sed -n 's/^#\([0-9][0-9]*\):* .*/\1/p' "$log" | tail -1)
found=$(($(find "$findings" -type f | wc -l) - found_before))
echo "fuzz $target: ${runs:-0} inputs in $((SECONDS - started)) s; new findings in $findings: $found"
# Fork mode goes on past a hang and says nothing in its status.
((found == 0)) || ((status != 0)) || status=1
if ((status != 0)); then
  grep -E 'ERROR|SUMMARY|korvun fuzz|Test unit written' "$log" | head -20 >&2
  echo "fuzz $target: see $log" >&2
fi
exit "$status"
}
