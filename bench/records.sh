#!/usr/bin/env bash
# Times the tool's records against its own check and against hashdeep's audit on the 20,000 small
# files of bench/peers.sh, warm, in alternating rounds of hyperfine runs; shows that an update of
# that tree with 10 files changed reads those 10, and measures the peak memory of auditing a record
# of the 200,000 tiny files. Prints medians, ratios and PASS or MISS against the targets.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/records.sh [options] [TOOL]

Builds nothing: TOOL (or --tool) is the built Linux binary, default build/linux/vorsum in this
checkout. Runs as root (bench/peers.sh makes the data when it is missing, and missing peers are
installed with apt-get). Every run is warm: the tree is read through the cache before each round.

  --tool PATH     the vorsum binary to time
  --work DIR      bench/peers.sh's data folder (default /var/tmp/vorsum-bench); the trees of its
                  scenarios 2 and 11 are used, made by it when missing
  --rounds N      rounds; each round times every command with hyperfine (default 5)
  --runs N        hyperfine runs of a command in a round, after 2 unmeasured (default 10)
  --files N       small files (default 20000), as bench/peers.sh --files
  --tiny N        tiny files for the memory figure (default 200000), as bench/peers.sh --tiny
  --no-install    fail instead of installing missing peers
  --strict        exit 3 when any target is missed
  -h, --help      this text
EOF
}

die() { echo "records.sh: error: $*" >&2; exit 1; }
note() { echo "records.sh: $*" >&2; }

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool= work=/var/tmp/vorsum-bench rounds=5 runs=10 nfiles=20000 ntiny=200000 install=1 strict=
need_arg() { if [ $# -lt 2 ] || [ -z "$2" ]; then die "option $1 needs a value"; fi; }
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) need_arg "$@"; tool=$2; shift 2 ;;
    --work) need_arg "$@"; work=$2; shift 2 ;;
    --rounds) need_arg "$@"; rounds=$2; shift 2 ;;
    --runs) need_arg "$@"; runs=$2; shift 2 ;;
    --files) need_arg "$@"; nfiles=$2; shift 2 ;;
    --tiny) need_arg "$@"; ntiny=$2; shift 2 ;;
    --no-install) install=; shift ;;
    --strict) strict=1; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) usage >&2; die "unknown option $1" ;;
    *) [ -z "$tool" ] || die "more than one tool given"; tool=$1; shift ;;
  esac
done
for v in rounds runs nfiles ntiny; do
  [[ ${!v} =~ ^[0-9]+$ ]] && [ "${!v}" -gt 0 ] || die "--$v must be a positive integer"
done
[ -n "$tool" ] || tool=$root/build/linux/vorsum
[ -x "$tool" ] || die "tool not found: $tool (cmake --preset linux && cmake --build --preset linux)"
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
[ "$(id -u)" -eq 0 ] || die "must run as root"

declare -A peer_pkg=([hyperfine]=hyperfine [hashdeep]=hashdeep [/usr/bin/time]=time)
missing=()
for c in "${!peer_pkg[@]}"; do command -v "$c" >/dev/null 2>&1 || missing+=("${peer_pkg[$c]}"); done
if [ ${#missing[@]} -gt 0 ]; then
  [ -n "$install" ] || die "missing packages: ${missing[*]}"
  note "installing ${missing[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null || die "apt-get install ${missing[*]} failed"
fi

# The data: bench/peers.sh's trees, made by a short run of its own scenario when missing.
small=small-$nfiles-20-16384-s1
tiny=tiny-$ntiny-s1
if [ ! -d "$work/$small" ]; then
  note "making $work/$small with bench/peers.sh"
  "$root/bench/peers.sh" --tool "$tool" --work "$work" --files "$nfiles" --only 2 --rounds 1 >/dev/null
fi
if [ ! -d "$work/$tiny" ]; then
  note "making $work/$tiny with bench/peers.sh"
  "$root/bench/peers.sh" --tool "$tool" --work "$work" --tiny "$ntiny" --only 11 --rounds 1 >/dev/null
fi
cd "$work"
scratch=$work/records
rm -rf "$scratch"
mkdir -p "$scratch"
# The update's own tree, a copy: its 10 changed files must not change the tree peers.sh times.
cp -a "$small" "$scratch/tree"
upd=records/tree

"$tool" --format=record --recur "$small" > "$scratch/small.rec"
"$tool" --format=gnu --recur "$small" > "$scratch/small.xxh3"
hashdeep -c md5 -r "$small" > "$scratch/small.hd"
"$tool" --format=record --recur "$upd" > "$scratch/base.rec"
# 10 files changed: a byte more each, so that their size and time differ from the record's.
find "$upd" -type f | sort | awk 'NR % 1999 == 1' | head -n 10 | while read -r f; do printf 'x' >> "$f"; done
"$tool" --format=record --recur "$tiny" > "$scratch/tiny.rec"

# What is timed must do what it says.
"$tool" --audit=records/small.rec > /dev/null 2>&1 || die "the audit of the unchanged tree found differences"
"$tool" --check --quiet records/small.xxh3 > /dev/null 2>&1 || die "the check of the unchanged tree failed"
hashdeep -c md5 -r -a -k records/small.hd "$small" > /dev/null 2>&1 || die "hashdeep's audit of the unchanged tree failed"
cp records/base.rec records/upd.rec
read_line=$("$tool" --update=records/upd.rec --verbose 2>&1 >/dev/null | sed -n 2p)
[[ $read_line == "audit: 10 files read, "* ]] || die "the update read other than the 10 files changed: $read_line"
# The 10 files changed, audited with each thread count: the same lines (the exit code is 1: they differ).
one=$("$tool" --jobs=1 --audit=records/base.rec 2>&1) || true
[ "$(printf '%s\n' "$one" | grep -c '^changed: ')" = 10 ] || die "the audit did not find the 10 files changed: $one"
for j in 0 3; do
  [ "$("$tool" --jobs=$j --audit=records/base.rec 2>&1 || true)" = "$one" ] || die "--jobs=$j prints other lines than --jobs=1"
done

LABELS=("vorsum --audit" "vorsum --check" "hashdeep -a" "vorsum --update (10 changed)" "find -printf")
CMDS=("$tool --audit=records/small.rec" "$tool --check --quiet records/small.xxh3"
      "hashdeep -c md5 -r -a -k records/small.hd $small" "$tool --update=records/upd.rec"
      "find $upd -printf '%s %T@ %p\\n'")
PREP=("" "" "" "cp records/base.rec records/upd.rec" "")
declare -A T=()
raw=$scratch/results.tsv
printf 'round\tcommand\tmedian_s\n' > "$raw"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
n=${#CMDS[@]}
for ((r = 1; r <= rounds; r++)); do
  find "$small" "$upd" -type f -print0 | xargs -0 -r cat > /dev/null
  for ((k = 0; k < n; k++)); do
    i=$(( (k + r - 1) % n ))
    prep=()
    [ -z "${PREP[i]}" ] || prep=(--prepare "${PREP[i]}")
    hyperfine -N -i -w 2 -r "$runs" "${prep[@]}" --export-json "$scratch/hf.json" "${CMDS[i]}" > /dev/null 2>&1 ||
      die "hyperfine failed on ${CMDS[i]}"
    m=$(perl -ne 'if (/"median":\s*([0-9.eE+-]+)/) { print $1; exit }' "$scratch/hf.json")
    T[$i|$r]=$m
    printf '%s\t%s\t%s\n' "$r" "${LABELS[i]}" "$m" >> "$raw"
    printf 'records.sh: round %d/%d  %-30s %8.4f s\n' "$r" "$rounds" "${LABELS[i]}" "$m" >&2
  done
done

median() { sort -g | awk '{a[NR] = $1} END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
med() { local r; for ((r = 1; r <= rounds; r++)); do echo "${T[$1|$r]}"; done | median; }
ratio() { local r; for ((r = 1; r <= rounds; r++)); do awk -v a="${T[$1|$r]}" -v b="${T[$2|$r]}" 'BEGIN {printf "%.6f\n", a / b}'; done | median; }

rss=$(/usr/bin/time -f %M "$tool" --audit=records/tiny.rec 2>&1 >/dev/null | tail -n 1)
[[ $rss =~ ^[0-9]+$ ]] || die "no peak RSS from /usr/bin/time: $rss"

echo
echo "Records: $tool"
echo "data in $work, $rounds rounds of $runs runs a command (hyperfine medians), results in $raw"
echo "load average at the start $load_start, at the end $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
printf '  %-32s %10s\n' "command (warm)" "median s"
for ((i = 0; i < n; i++)); do printf '  %-32s %10.4f\n' "${LABELS[i]}" "$(med "$i")"; done
echo "  the update: $read_line"
missed=0
verdict() { if [ "$1" = 1 ]; then printf '  PASS  %s\n' "$2"; else printf '  MISS  %s\n' "$2"; missed=1; fi; }
le() { awk -v a="$1" -v b="$2" 'BEGIN {print (a <= b) ? 1 : 0}'; }
echo
echo "Targets"
r=$(ratio 0 1); verdict "$(le "$r" 1.1)" "audit of the unchanged $nfiles files within 1.1 times --check of a list of them: $(printf '%.3f' "$r")"
r=$(ratio 0 2); verdict "$(le "$r" 0.4)" "the same audit at most 0.4 of hashdeep -a's time: $(printf '%.3f' "$r")"
r=$(ratio 3 4); verdict "$(le "$r" 2)" "--update with 10 files changed at most 2 times a find -printf walk: $(printf '%.3f' "$r")"
verdict "$(awk -v k="$rss" 'BEGIN {print (k < 102400) ? 1 : 0}')" "a record of $ntiny files audits under 100 MiB of peak RSS: $(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}') MiB"
rm -f "$scratch/hf.json"
[ -n "$strict" ] && [ "$missed" = 1 ] && exit 3
exit 0
