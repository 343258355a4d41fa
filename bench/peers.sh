#!/usr/bin/env bash
# Times the built vorsum against peer tools (xxhsum, b3sum, openssl dgst, sha256sum) and against
# fio making the same direct reads into huge pages (and as many random reads as a tree of small
# files takes, 32 in flight), several hashing threads against one, and optionally an earlier build,
# on generated data, alternating commands over several rounds, and prints a table of medians,
# tool/peer ratios and PASS/MISS against the speed and memory targets.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/peers.sh [options] [TOOL]

Builds nothing: TOOL (or --tool) is the built Linux binary, default build/linux/vorsum in this
checkout. Must run as root (cold runs drop the page cache). Missing peers are installed with
apt-get. Command output goes to /dev/null; a failing command stops the run.

  --tool PATH        the vorsum binary to time (same as the TOOL argument)
  --baseline PATH    an earlier vorsum binary timed beside it in scenarios 1, 11 and 14: the tool
                     must be no slower than it there
  --work DIR         data and scratch folder, on a disk, not tmpfs (default /var/tmp/vorsum-bench);
                     data generated there by an earlier run with the same parameters is reused
  --rounds N         rounds per scenario; each round runs every command once (default 5;
                     scenario 4 runs at least 8)
  --size MIB         size of the large file in MiB (default 1024)
  --files N          number of small files (default 20000)
  --dirs N           subdirectories they are spread over (default 20)
  --small-max BYTES  small files are 1..BYTES long, random with a fixed seed (default 16384)
  --mid-files N      number of mid-sized files for scenario 6 (default 64)
  --mid-size MIB     their size in MiB (default 16)
  --seed N           seed for all generated data (default 1)
  --tiny N           number of tiny files (a few bytes each) for scenario 11 (default 200000)
  --runs N           runs of each command a round where hyperfine times it (scenario 14;
                     default 3): the round takes their median
  --only LIST        comma-separated scenarios to run, from 1..14 (default all):
                       1 large file cold and warm: XXH3-128 and XXH64 vs xxhsum, b3sum as reference
                       2 small files cold and warm: vorsum --recur vs find | xargs xxhsum -H2
                       3 SHA-256 warm: vorsum --sha256 --use_cache vs openssl dgst, sha256sum
                       4 large file cold, vorsum (defaults) vs fio making the same reads
                         (O_DIRECT, bs=1M, iodepth=8, io_uring, buffers on huge pages): the
                         device's own speed; the tool's own time from its totals line
                       5 peak RSS of vorsum with default options on the large file, and the
                         page size of its read pool from /proc/PID/smaps during a run
                       6 SHA-512 warm with --use_cache over the mid-sized files: --jobs=2 vs --jobs=1
                       7 small files cold: --jobs=4 vs --jobs=1 and find | xargs xxhsum -H2
                       8 peak RSS of vorsum --jobs=2 --recur on the small files, cold
                       9 one tiny file, warm, the whole process: vorsum vs xxhsum -H2 and b3sum
                         (hyperfine, 20 runs a command a round)
                      10 large file cold with --use_cache, at least 15 rounds: vorsum's slowest
                         round vs xxhsum -H2's median
                      11 tiny files warm: vorsum --recur (one thread and --jobs=0) vs
                         find | xargs xxhsum -H2, and the peak RSS of --jobs=256
                      12 large file cold and warm: vorsum --digests=xxh3,sha256 (two digests
                         from one read) vs vorsum --sha256 alone (hyperfine)
                      13 BLAKE3: the large file warm, vorsum --blake3 --use_cache vs
                         b3sum --num-threads 1 (hyperfine, 7 runs a command a round); cold,
                         vorsum --blake3 vs fio as in 4; the small files cold, and warm with
                         hyperfine, vorsum --jobs=0 --blake3 --recur vs find | xargs b3sum
                      14 small files cold, the whole process under hyperfine (caches dropped
                         before each run): vorsum --recur with the defaults and with --sha256 vs
                         find | xargs xxhsum -H2 and sha256sum, and fio making as many random
                         8 KiB direct reads, 32 in flight, on huge pages (its own read time);
                         and the peak RSS of vorsum --recur there
  --no-install       fail instead of installing missing peers
  --strict           exit 3 when any target is missed
  -h, --help         this text
EOF
}

die() { echo "peers.sh: error: $*" >&2; exit 1; }
note() { echo "peers.sh: $*" >&2; }

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=
work=/var/tmp/vorsum-bench
rounds=5
size_mib=1024
nfiles=20000
ndirs=20
small_max=16384
mid_files=64
mid_mib=16
seed=1
only=1,2,3,4,5,6,7,8,9,10,11,12,13,14
baseline=
hf_runs=3
ntiny=200000
install=1
strict=

need_arg() { if [ $# -lt 2 ] || [ -z "$2" ]; then die "option $1 needs a value"; fi; }
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) need_arg "$@"; tool=$2; shift 2 ;;
    --tool=*) tool=${1#*=}; shift ;;
    --work) need_arg "$@"; work=$2; shift 2 ;;
    --work=*) work=${1#*=}; shift ;;
    --rounds) need_arg "$@"; rounds=$2; shift 2 ;;
    --rounds=*) rounds=${1#*=}; shift ;;
    --size) need_arg "$@"; size_mib=$2; shift 2 ;;
    --size=*) size_mib=${1#*=}; shift ;;
    --files) need_arg "$@"; nfiles=$2; shift 2 ;;
    --files=*) nfiles=${1#*=}; shift ;;
    --dirs) need_arg "$@"; ndirs=$2; shift 2 ;;
    --dirs=*) ndirs=${1#*=}; shift ;;
    --small-max) need_arg "$@"; small_max=$2; shift 2 ;;
    --small-max=*) small_max=${1#*=}; shift ;;
    --mid-files) need_arg "$@"; mid_files=$2; shift 2 ;;
    --mid-files=*) mid_files=${1#*=}; shift ;;
    --mid-size) need_arg "$@"; mid_mib=$2; shift 2 ;;
    --mid-size=*) mid_mib=${1#*=}; shift ;;
    --seed) need_arg "$@"; seed=$2; shift 2 ;;
    --seed=*) seed=${1#*=}; shift ;;
    --tiny) need_arg "$@"; ntiny=$2; shift 2 ;;
    --baseline) need_arg "$@"; baseline=$2; shift 2 ;;
    --baseline=*) baseline=${1#*=}; shift ;;
    --runs) need_arg "$@"; hf_runs=$2; shift 2 ;;
    --runs=*) hf_runs=${1#*=}; shift ;;
    --tiny=*) ntiny=${1#*=}; shift ;;
    --only) need_arg "$@"; only=$2; shift 2 ;;
    --only=*) only=${1#*=}; shift ;;
    --no-install) install=; shift ;;
    --strict) strict=1; shift ;;
    -h|--help) usage; exit 0 ;;
    --) shift; break ;;
    -*) usage >&2; die "unknown option $1" ;;
    *) [ -z "$tool" ] || die "more than one tool given: $tool and $1"; tool=$1; shift ;;
  esac
done
if [ $# -gt 0 ]; then
  if [ -n "$tool" ] || [ $# -ne 1 ]; then die "unexpected arguments: $*"; fi
  tool=$1
fi

is_uint() { [[ $1 =~ ^[0-9]+$ ]] && [ "$1" -gt 0 ]; }
for v in rounds size_mib nfiles ndirs small_max mid_files mid_mib ntiny hf_runs; do
  is_uint "${!v}" || die "--${v//_/-} must be a positive integer, got '${!v}'"
done
[[ $seed =~ ^[0-9]+$ ]] || die "--seed must be a non-negative integer, got '$seed'"
[[ $only =~ ^([1-9]|1[0-4])(,([1-9]|1[0-4]))*$ ]] || die "--only takes a comma-separated list of 1..14, got '$only'"
want() { [[ ,$only, == *,$1,* ]]; }

# The tool ---------------------------------------------------------------------------------------

[ -n "$tool" ] || tool=$root/build/linux/vorsum
[ -e "$tool" ] || die "tool not found: $tool
  build it first (cmake --preset linux && cmake --build --preset linux) or pass --tool PATH"
if [ ! -f "$tool" ] || [ ! -x "$tool" ]; then die "tool is not an executable file: $tool"; fi
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
if [ -n "$baseline" ]; then
  [ -f "$baseline" ] && [ -x "$baseline" ] || die "baseline is not an executable file: $baseline"
  baseline=$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")
fi

# Root is needed to drop the page cache before cold runs, and to install peers.
[ "$(id -u)" -eq 0 ] || die "must run as root: cold runs write /proc/sys/vm/drop_caches"
[ -w /proc/sys/vm/drop_caches ] || die "/proc/sys/vm/drop_caches is not writable here"

# Peers ------------------------------------------------------------------------------------------

declare -A peer_pkg=([xxhsum]=xxhash [b3sum]=b3sum [fio]=fio [openssl]=openssl
                     [sha256sum]=coreutils [/usr/bin/time]=time [hyperfine]=hyperfine)
declare -A pkg_wanted=()
want 1 && pkg_wanted[xxhsum]=1 pkg_wanted[b3sum]=1
want 2 && pkg_wanted[xxhsum]=1
want 7 && pkg_wanted[xxhsum]=1
want 3 && pkg_wanted[openssl]=1 pkg_wanted[sha256sum]=1
want 4 && pkg_wanted[fio]=1
want 14 && pkg_wanted[fio]=1 pkg_wanted[hyperfine]=1 pkg_wanted[xxhsum]=1 pkg_wanted[sha256sum]=1 pkg_wanted[/usr/bin/time]=1
want 5 && pkg_wanted[/usr/bin/time]=1
want 6 && pkg_wanted[/usr/bin/time]=1
want 8 && pkg_wanted[/usr/bin/time]=1
want 9 && pkg_wanted[xxhsum]=1 pkg_wanted[b3sum]=1 pkg_wanted[hyperfine]=1
want 10 && pkg_wanted[xxhsum]=1
want 11 && pkg_wanted[xxhsum]=1 pkg_wanted[/usr/bin/time]=1
want 12 && pkg_wanted[hyperfine]=1
want 13 && pkg_wanted[b3sum]=1 pkg_wanted[fio]=1 pkg_wanted[hyperfine]=1
pkg_wanted[openssl]=1   # also generates the data

missing=()
for c in "${!pkg_wanted[@]}"; do
  command -v "$c" >/dev/null 2>&1 || missing+=("${peer_pkg[$c]}")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ -n "$install" ] || die "missing peer packages: ${missing[*]} (run without --no-install, or apt-get install them)"
  note "installing ${missing[*]}"
  apt-get update -qq || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || die "apt-get install ${missing[*]} failed"
  for c in "${!pkg_wanted[@]}"; do
    command -v "$c" >/dev/null 2>&1 || die "$c still missing after installing ${peer_pkg[$c]}"
  done
fi
for c in find xargs perl sort awk; do command -v "$c" >/dev/null 2>&1 || die "$c is required"; done

# Data -------------------------------------------------------------------------------------------

# Checked on the nearest existing folder, so nothing is created on a memory file system.
probe=$work
while [ ! -d "$probe" ]; do probe=$(dirname "$probe"); done
fstype=$(stat -f -c %T "$probe")
case "$fstype" in
  tmpfs|ramfs) die "work folder $work is on $fstype: cold runs need a real disk (pass --work DIR)" ;;
esac
mkdir -p "$work" || die "cannot create work folder $work"
work=$(cd "$work" && pwd)

big_bytes=$((size_mib << 20))
big=big-${size_mib}M-s$seed.bin
small=small-$nfiles-$ndirs-$small_max-s$seed
mid=mid-$mid_files-${mid_mib}M-s$seed
sample=sample-s$seed.bin
tiny=tiny-$ntiny-s$seed
tiny1=one-s$seed.txt

free_bytes() { df -P -B1 "$work" | awk 'NR==2 {print $4}'; }

# Pseudo-random bytes from a fixed seed: AES-CTR over zeros, so a given seed always gives the same
# data (and the same digests) on any machine.
prng() {  # prng BYTES SEED-SALT > file
  head -c "$1" /dev/zero |
    openssl enc -aes-128-ctr -K "$(printf '%032x' "$(( $2 ))")" -iv "$(printf '%032x' 0)" -nosalt
}

# Stamps live beside the data, never inside the small-file tree, which is hashed as a whole.
stamp_ok() { [ -f "$work/$1.ok" ] && [ "$(cat "$work/$1.ok")" = "$2" ]; }

if want 1 || want 3 || want 4 || want 5 || want 10 || want 12 || want 13 || want 14; then
  if ! stamp_ok "$big" "$big_bytes" || [ "$(stat -c %s "$work/$big" 2>/dev/null)" != "$big_bytes" ]; then
    rm -f "$work/$big" "$work/$big.ok"
    [ "$(free_bytes)" -gt $((big_bytes + (256 << 20))) ] || die "not enough free space in $work for $size_mib MiB"
    note "generating $work/$big ($size_mib MiB)"
    prng "$big_bytes" "$seed" > "$work/$big.tmp"
    [ "$(stat -c %s "$work/$big.tmp")" = "$big_bytes" ] || die "generating $big gave a short file"
    mv "$work/$big.tmp" "$work/$big"
    sync
    echo "$big_bytes" > "$work/$big.ok"
  fi
fi

# Scenarios 7, 8, 13 and 14 run on the small files too.
want_small() { want 2 || want 7 || want 8 || want 13 || want 14; }
small_bytes=0
if want_small; then
  if [ -d "$work/$small" ] && [ "$(head -n 1 "$work/$small.ok" 2>/dev/null)" = "files=$nfiles" ]; then
    small_bytes=$(sed -n 's/^bytes=//p' "$work/$small.ok")
  else
    rm -rf "${work:?}/$small" "$work/$small.ok" "$work/$small.tmp"
    [ "$(free_bytes)" -gt $(( nfiles * (small_max + 4096) + (256 << 20) )) ] ||
      die "not enough free space in $work for $nfiles small files"
    note "generating $work/$small ($nfiles files of 1..$small_max bytes in $ndirs folders)"
    pool=$work/$small.pool
    prng $(( (4 << 20) + small_max )) "$seed + 7919" > "$pool"
    mkdir -p "$work/$small.tmp"
    # Sizes and slices of the pool come from Perl's generator seeded with --seed: same tree each time.
    small_bytes=$(perl -e '
      my ($dir, $pool, $n, $ndirs, $max, $seed) = @ARGV;
      open(my $p, "<:raw", $pool) or die "$pool: $!";
      local $/; my $data = <$p>; close $p;
      my $room = length($data) - $max;
      srand($seed);
      my $total = 0;
      for my $d (0 .. $ndirs - 1) { mkdir sprintf("%s/d%03d", $dir, $d) or die "mkdir: $!"; }
      for my $i (0 .. $n - 1) {
        my $size = 1 + int(rand($max));
        my $off = int(rand($room));
        my $name = sprintf("%s/d%03d/f%06d.bin", $dir, $i % $ndirs, $i);
        open(my $f, ">:raw", $name) or die "$name: $!";
        print $f substr($data, $off, $size) or die "$name: $!";
        close $f or die "$name: $!";
        $total += $size;
      }
      print "$total\n";' "$work/$small.tmp" "$pool" "$nfiles" "$ndirs" "$small_max" "$seed") ||
      die "generating the small files failed"
    rm -f "$pool"
    mv "$work/$small.tmp" "$work/$small"
    sync
    printf 'files=%s\nbytes=%s\n' "$nfiles" "$small_bytes" > "$work/$small.ok"
  fi
fi

# Mid-sized files, each from its own seed, in one folder of their own.
mid_bytes=$(( mid_files * (mid_mib << 20) ))
if want 6 && { ! stamp_ok "$mid" "$mid_bytes" || [ ! -d "$work/$mid" ]; }; then
  rm -rf "${work:?}/$mid" "$work/$mid.ok" "$work/$mid.tmp"
  [ "$(free_bytes)" -gt $((mid_bytes + (256 << 20))) ] || die "not enough free space in $work for $mid_files files of $mid_mib MiB"
  note "generating $work/$mid ($mid_files files of $mid_mib MiB)"
  mkdir -p "$work/$mid.tmp"
  for ((i = 0; i < mid_files; i++)); do
    prng $((mid_mib << 20)) "$seed + 15485863 + $i" > "$(printf '%s/m%04d.bin' "$work/$mid.tmp" "$i")"
  done
  mv "$work/$mid.tmp" "$work/$mid"
  sync
  echo "$mid_bytes" > "$work/$mid.ok"
fi

# Tiny files, a few bytes each (each holds its number), 1000 to a folder; and one of 3 bytes.
if want 11 && { [ ! -d "$work/$tiny" ] || [ "$(cat "$work/$tiny.ok" 2>/dev/null)" != "$ntiny" ]; }; then
  rm -rf "${work:?}/$tiny" "$work/$tiny.ok" "$work/$tiny.tmp"
  note "generating $work/$tiny ($ntiny files of a few bytes)"
  mkdir -p "$work/$tiny.tmp"
  perl -e 'my ($dir, $n) = @ARGV;
    for my $i (0 .. $n - 1) {
      my $d = sprintf("%s/d%04d", $dir, int($i / 1000));
      mkdir $d or die "$d: $!" unless $i % 1000;
      open(my $f, ">:raw", sprintf("%s/f%06d", $d, $i)) or die "$d: $!";
      print $f "$i\n"; close $f or die "$d: $!";
    }' "$work/$tiny.tmp" "$ntiny" || die "generating the tiny files failed"
  mv "$work/$tiny.tmp" "$work/$tiny"
  sync
  echo "$ntiny" > "$work/$tiny.ok"
fi
want 9 && printf 'abc' > "$work/$tiny1"

# A few MiB with an odd tail, to check that the tool's digests agree with the peers' before timing.
if [ ! -f "$work/$sample" ] || [ "$(stat -c %s "$work/$sample")" != $(( (3 << 20) + 4097 )) ]; then
  prng $(( (3 << 20) + 4097 )) "$seed + 104729" > "$work/$sample.tmp"
  mv "$work/$sample.tmp" "$work/$sample"
fi

cd "$work"
q_tool=$(printf '%q' "$tool")
stamp=$(date +%Y%m%d-%H%M%S)
raw=$work/results-$stamp.tsv
errf=$work/last-stderr.txt
printf 'scenario\tmode\tcommand\tround\tusec\textra\n' > "$raw"

# Sanity ------------------------------------------------------------------------------------------

# Hex digests from the tool's "  algo <hex>: name" lines and from a peer's "<hex>  name" lines.
tool_hex() { "$tool" "$@" 2>/dev/null | sed -nE 's/^[[:space:]]+[[:alnum:]]+[[:space:]]+<([[:xdigit:]]+)>:.*/\1/p' | head -n 1 | tr A-F a-f; }
peer_hex() { "$@" 2>/dev/null | awk 'NR==1 {print tolower($1)}'; }

"$tool" "$sample" >/dev/null 2>"$errf" || { cat "$errf" >&2; die "the tool failed on $work/$sample"; }
check_digest() {  # check_digest NAME "tool options" peer command...
  local name=$1 opts=$2; shift 2
  local t p
  # shellcheck disable=SC2086
  t=$(tool_hex $opts "$sample") || true
  p=$(peer_hex "$@" "$sample") || true
  if [ -z "$t" ]; then note "warning: no $name digest found in the tool's output"
  elif [ "$t" != "$p" ]; then note "warning: $name digest differs from $*: tool $t, peer $p"
  fi
}
check_digest XXH3-128 "" xxhsum -H2
want 1 && check_digest XXH64 "--xxh" xxhsum -H1
want 3 && check_digest SHA-256 "--sha256 --use_cache" sha256sum
want 13 && check_digest BLAKE3 "--blake3" b3sum
if want 6 || want 7 || want 8; then
  # Several hashing threads must print what one prints, the totals' time and rate aside: timing a
  # run that prints something else would mean nothing.
  same_tree=$sample
  want_small && same_tree=$small
  without_time() { "$tool" "$@" "$same_tree" 2>&1 | sed -E 's/, [0-9.]+sec, [0-9.]+MiB\/s$//'; }
  one=$(without_time --jobs=1 --recur) || true
  for j in 2 4; do
    [ "$(without_time --jobs=$j --recur)" = "$one" ] || die "--jobs=$j prints other text than --jobs=1 on $same_tree"
  done
fi

if want_small; then
  found=$(find "$small" -type f | wc -l)
  [ "$found" -eq "$nfiles" ] || die "$small holds $found files, not $nfiles: remove it to regenerate"
  counted=$("$tool" --recur "$small" 2>/dev/null | sed -nE 's/^Total:[[:space:]]*([0-9]+)[[:space:]]*files.*/\1/p' | tail -n 1) || true
  if [ -z "$counted" ]; then note "warning: no 'Total: N files' line from the tool on $small"
  elif [ "$counted" -ne "$nfiles" ]; then note "warning: the tool hashed $counted files in $small, find lists $nfiles"
  fi
  # xargs splits the list over several xxhsum processes; all of them and find are in the timing.
  xargs_calls=$(find "$small" -type f -print0 | xargs -0 -r sh -c 'echo' x | wc -l)
fi

# fio's buffers on huge pages ---------------------------------------------------------------------

# A 1 MiB direct read into 4 KiB pages takes 256 segments, more than some devices take in one
# request (virtio: 254), so it is split in two and the device looks slower than it is. fio is given
# its buffers on huge pages (SysV shared memory with SHM_HUGETLB), for which huge pages are
# reserved for the run and given back afterwards; where the system refuses, fio reads into
# ordinary pages and the table says so.
fio_iomem=
fio_pages_note="ordinary pages"
if want 4 || want 13 || want 14; then
  hp_file=/proc/sys/vm/nr_hugepages
  hp_before=$(cat "$hp_file" 2>/dev/null || echo "")
  hp_want=32  # 64 MiB: fio's 8 MiB of buffers and room for their alignment
  if [ -n "$hp_before" ] && [ "$hp_before" -lt "$hp_want" ]; then
    echo "$hp_want" > "$hp_file" 2>/dev/null || true
    trap 'echo "$hp_before" > "$hp_file" 2>/dev/null || true' EXIT
  fi
  hp_free=$(awk '/^HugePages_Free:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
  if [ -n "$hp_free" ] && [ "$hp_free" -ge 8 ]; then
    fio_iomem=" --iomem=shmhuge"
    fio_pages_note="huge pages"
  else
    note "warning: no huge pages could be reserved ($hp_file: $(cat "$hp_file" 2>/dev/null), free: ${hp_free:-none}): fio reads into ordinary pages, and a 1 MiB read may go to the device as two requests"
  fi
fi

# Running ----------------------------------------------------------------------------------------

declare -A T=() X=()        # T[scenario|index|round]=microseconds, X[...]=fio KiB/s or RSS KiB
declare -A LABEL=() BYTES=() NCMD=()
LABELS=() CMDS=()

drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }
usec_now() { local t=$EPOCHREALTIME; echo $(( ${t/./} )); }   # no fork, microsecond resolution

# run_scenario ID MODE BYTES PRIME [ROUNDS]: runs LABELS/CMDS, alternating, one command after
# another each round and starting each round one command later, so no command always runs first.
# MODE cold drops the page cache before every command; warm reads PRIME (a file, or every file
# in a folder) once through the cache each round.
declare -A ROUNDS=()
run_scenario() {
  local id=$1 mode=$2 bytes=$3 prime=${4:-} nr=${5:-$rounds}
  local n=${#CMDS[@]} r k i t0 t1 rc extra
  NCMD[$id]=$n BYTES[$id]=$bytes ROUNDS[$id]=$nr
  for ((i = 0; i < n; i++)); do LABEL[$id|$i]=${LABELS[i]}; done
  # The first cold run after what earlier scenarios left in memory is slowed by the kernel still
  # letting it go after the drop (it fell on whichever command ran first): an untimed run takes it.
  if [ "$mode" = cold ]; then
    drop_caches
    eval "${CMDS[0]}" < /dev/null > /dev/null 2>&1 || true
  fi
  for ((r = 1; r <= nr; r++)); do
    if [ "$mode" = warm ] && [ -d "$prime" ]; then
      find "$prime" -type f -print0 | xargs -0 -r cat > /dev/null
    elif [ "$mode" = warm ] && [ -n "$prime" ]; then
      cat "$prime" > /dev/null
    fi
    for ((k = 0; k < n; k++)); do
      i=$(( (k + r - 1) % n ))
      [ "$mode" = cold ] && drop_caches
      t0=$(usec_now)
      rc=0
      eval "${CMDS[i]}" < /dev/null > /dev/null 2> "$errf" || rc=$?
      t1=$(usec_now)
      if [ "$rc" -ne 0 ]; then
        tail -n 20 "$errf" >&2
        die "scenario $id ($mode) round $r: '${LABELS[i]}' exited $rc: ${CMDS[i]}"
      fi
      extra=
      case "${LABELS[i]}" in
        fio*) extra=$(awk -F';' 'NR==1 && $5 == 0 {print $7}' fio.out)
              [ -n "$extra" ] || die "no bandwidth in fio's output: $(head -c 300 fio.out)" ;;
        rss*) extra=$(tail -n 1 rss.out)
              [[ $extra =~ ^[0-9]+$ ]] || die "no peak RSS from /usr/bin/time: $(cat rss.out)" ;;
        cpu*) extra=$(tail -n 1 cpu.out | awk 'NF == 2 {printf "%.2f", $1 + $2}')
              [ -n "$extra" ] || die "no processor time from /usr/bin/time: $(cat cpu.out)" ;;
        own*) extra=$(sed -nE 's/^Total: .*, ([0-9]+\.[0-9])MiB\/s$/\1/p' own.out | tail -n 1)
              [ -n "$extra" ] && [ "$extra" != 0.0 ] || die "no rate in the tool's totals line: $(tail -n 2 own.out)" ;;
      esac
      T[$id|$i|$r]=$(( t1 - t0 )) X[$id|$i|$r]=$extra
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$id" "$mode" "${LABELS[i]}" "$r" "$(( t1 - t0 ))" "$extra" >> "$raw"
      printf 'peers.sh: [%s] round %d/%d  %-28s %8.3f s%s\n' "$id" "$r" "$nr" "${LABELS[i]}" \
        "$(awk -v u=$(( t1 - t0 )) 'BEGIN {print u / 1e6}')" "${extra:+  ($extra)}" >&2
    done
  done
}

median() { sort -g | awk '{a[NR] = $1}
  END { if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
times_of() { local r; for ((r = 1; r <= ROUNDS[$1]; r++)); do echo "${T[$1|$2|$r]}"; done; }
extras_of() { local r; for ((r = 1; r <= ROUNDS[$1]; r++)); do echo "${X[$1|$2|$r]}"; done; }
med_usec() { times_of "$1" "$2" | median; }
# Median over rounds of the per-round ratio of command A to command B; "speed" gives A's MiB/s over
# B's (B's time over A's), "time" gives A's time over B's.
med_ratio() {  # med_ratio ID A B speed|time
  local r
  for ((r = 1; r <= ROUNDS[$1]; r++)); do
    awk -v a="${T[$1|$2|$r]}" -v b="${T[$1|$3|$r]}" -v k="$4" 'BEGIN {printf "%.6f\n", k == "speed" ? b / a : a / b}'
  done | median
}
# Median over rounds of the tool's wall time over fio's own read time (the bytes over the
# bandwidth fio measured, without its start-up).
med_ratio_fio_read() {  # med_ratio_fio_read ID TOOL FIO BYTES
  local r
  for ((r = 1; r <= ROUNDS[$1]; r++)); do
    awk -v a="${T[$1|$2|$r]}" -v kbs="${X[$1|$3|$r]}" -v b="$4" 'BEGIN {printf "%.6f\n", a / (1e6 * b / 1024 / kbs)}'
  done | median
}
# The same with the tool's own time: the bytes over the rate of its totals line (MiB/s), against
# fio's (KiB/s); both leave out their process's start and end.
med_ratio_own_fio() {  # med_ratio_own_fio ID TOOL FIO
  local r
  for ((r = 1; r <= ROUNDS[$1]; r++)); do
    awk -v mibs="${X[$1|$2|$r]}" -v kbs="${X[$1|$3|$r]}" 'BEGIN {printf "%.6f\n", kbs / 1024 / mibs}'
  done | median
}

q_big=$(printf '%q' "$big")
q_small=$(printf '%q' "$small")
q_mid=$(printf '%q' "$mid")
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

q_base=
[ -n "$baseline" ] && q_base=$(printf '%q' "$baseline")
use_cache_1w=5  # the index of vorsum --use_cache among scenario 1's warm commands
if want 1; then
  LABELS=("vorsum" "xxhsum -H2" "vorsum --xxh" "xxhsum -H1" "b3sum")
  CMDS=("$q_tool $q_big" "xxhsum -H2 $q_big" "$q_tool --xxh $q_big" "xxhsum -H1 $q_big" "b3sum $q_big")
  if [ -n "$baseline" ]; then
    LABELS+=("baseline")
    CMDS+=("$q_base $q_big")
    use_cache_1w=6
  fi
  run_scenario 1c cold "$big_bytes"
  LABELS+=("vorsum --use_cache")
  CMDS+=("$q_tool --use_cache $q_big")
  run_scenario 1w warm "$big_bytes" "$big"
fi
if want 2; then
  LABELS=("vorsum --recur" "find | xargs xxhsum -H2")
  CMDS=("$q_tool --recur $q_small" "find $q_small -type f -print0 | xargs -0 -r xxhsum -H2")
  run_scenario 2c cold "$small_bytes"
  run_scenario 2w warm "$small_bytes" "$small"
fi
if want 3; then
  LABELS=("vorsum --sha256 --use_cache" "openssl dgst -sha256" "sha256sum")
  CMDS=("$q_tool --sha256 --use_cache $q_big" "openssl dgst -sha256 $q_big" "sha256sum $q_big")
  run_scenario 3w warm "$big_bytes" "$big"
fi
# fio making the reads the tool makes with its defaults: 1 MiB blocks, 8 in flight, O_DIRECT,
# io_uring, in file order, into huge pages where they could be had. The tool's own time comes from
# its totals line (the file's size over the rate it shows), without its process start and end.
fio_cmd="fio --name=ceiling --filename=$q_big --readonly --rw=read --bs=1M --iodepth=8 --direct=1 \
--ioengine=io_uring --numjobs=1 --size=$big_bytes$fio_iomem --output-format=terse --terse-version=3 --output=fio.out"
if want 4; then
  LABELS=("own: vorsum" "fio bs=1M iodepth=8")
  CMDS=("$q_tool $q_big > own.out" "$fio_cmd")
  run_scenario 4c cold "$big_bytes" "" $(( rounds > 8 ? rounds : 8 ))
fi
if want 5; then
  LABELS=("rss: vorsum")
  CMDS=("/usr/bin/time -f %M -o rss.out $q_tool $q_big")
  run_scenario 5c cold "$big_bytes"
  # The pool's pages, looked at in /proc/PID/smaps while a cold run reads the large file: the
  # read-write mapping of the pool's size (8 MiB with the defaults), its kernel page size and how
  # much of it lies on transparent huge pages, the most seen over the run.
  drop_caches
  "$tool" "$big" > /dev/null 2>&1 &
  pool_pid=$!
  pool_smaps=
  while kill -0 "$pool_pid" 2>/dev/null; do
    seen=$(awk '/^[0-9a-f]+-[0-9a-f]+ / {range = $1; perms = $2}
      /^Size:/ {size = $2} /^KernelPageSize:/ {kps = $2}
      /^AnonHugePages:/ && perms ~ /^rw/ && size == 8192 {print range, size, kps, $2}' \
      "/proc/$pool_pid/smaps" 2>/dev/null | head -n 1) || true
    if [ -n "$seen" ] && { [ -z "$pool_smaps" ] || [ "${seen##* }" -gt "${pool_smaps##* }" ]; }; then
      pool_smaps=$seen
    fi
    sleep 0.02
  done
  wait "$pool_pid" || die "the tool failed on $big while its pool was looked at"
fi
# Several hashing threads: a digest that costs CPU spread over the cores, and many small files
# kept in flight together on the device.
if want 6; then
  # The processor time each run got, user and system: on a machine shared with other work, two
  # threads may get less than two processors' worth, which the time ratio alone would not tell.
  LABELS=("cpu: vorsum --jobs=1 --sha512 --use_cache" "cpu: vorsum --jobs=2 --sha512 --use_cache")
  CMDS=("/usr/bin/time -f '%U %S' -o cpu.out $q_tool --jobs=1 --sha512 --use_cache $q_mid"
        "/usr/bin/time -f '%U %S' -o cpu.out $q_tool --jobs=2 --sha512 --use_cache $q_mid")
  run_scenario 6w warm "$mid_bytes" "$mid"
fi
if want 7; then
  LABELS=("vorsum --jobs=1 --recur" "vorsum --jobs=4 --recur" "find | xargs xxhsum -H2")
  CMDS=("$q_tool --jobs=1 --recur $q_small" "$q_tool --jobs=4 --recur $q_small"
        "find $q_small -type f -print0 | xargs -0 -r xxhsum -H2")
  run_scenario 7c cold "$small_bytes"
fi
if want 8; then
  LABELS=("rss: vorsum --jobs=2 --recur")
  CMDS=("/usr/bin/time -f %M -o rss.out $q_tool --jobs=2 --recur $q_small")
  run_scenario 8c cold "$small_bytes"
fi
# hf_scenario ID MODE RUNS: LABELS/CMDS timed whole, start to end, by hyperfine: RUNS runs of one
# command (warm: after 3 unmeasured ones; cold: each after the page cache is dropped), the
# commands taking turns as in run_scenario; each round's median counts. A warm command with a
# pipe runs in hyperfine's shell, whose own start it subtracts.
hf_scenario() {
  local id=$1 mode=$2 runs=$3 r k i u
  local -a opts
  NCMD[$id]=${#CMDS[@]} ROUNDS[$id]=$rounds
  for ((i = 0; i < ${#CMDS[@]}; i++)); do LABEL[$id|$i]=${LABELS[i]}; done
  for ((r = 1; r <= rounds; r++)); do
    for ((k = 0; k < ${#CMDS[@]}; k++)); do
      i=$(( (k + r - 1) % ${#CMDS[@]} ))
      opts=(-w 3)
      [[ ${CMDS[i]} == *'|'* ]] || opts+=(-N)
      [ "$mode" = cold ] && opts=(--prepare "sync; echo 3 > /proc/sys/vm/drop_caches")
      hyperfine "${opts[@]}" -r "$runs" --export-json hf.json "${CMDS[i]}" > /dev/null 2> "$errf" ||
        { tail -n 20 "$errf" >&2; die "scenario $id round $r: hyperfine failed on '${CMDS[i]}'"; }
      u=$(perl -ne 'if (/"median":\s*([0-9.eE+-]+)/) { printf "%d\n", $1 * 1e6; exit }' hf.json)
      [ -n "$u" ] || die "no median in hyperfine's output"
      T[$id|$i|$r]=$u
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$id" "$mode" "${LABELS[i]}" "$r" "$u" "" >> "$raw"
      printf 'peers.sh: [%s] round %d/%d  %-28s %8.4f s\n' "$id" "$r" "$rounds" "${LABELS[i]}" \
        "$(awk -v u="$u" 'BEGIN {print u / 1e6}')" >&2
    done
  done
}
# One tiny file, the whole process from start to end, as a script calling the tool once a file
# pays it.
if want 9; then
  LABELS=("vorsum" "xxhsum -H2" "b3sum")
  q_one=$(printf '%q' "$tiny1")
  CMDS=("$q_tool $q_one" "xxhsum -H2 $q_one" "b3sum $q_one")
  BYTES[9w]=3
  hf_scenario 9w warm 20
fi
# --use_cache on the large file, cold: every round as fast as a plain sequential reader.
if want 10; then
  LABELS=("vorsum --use_cache" "xxhsum -H2")
  CMDS=("$q_tool --use_cache $q_big" "xxhsum -H2 $q_big")
  run_scenario 10c cold "$big_bytes" "" $(( rounds > 15 ? rounds : 15 ))
fi
# BLAKE3: the digest warm against its own tool on one thread, cold against the device's rate, and
# the small files with threads on demand against its tool run over them.
if want 13; then
  # Warm, whole processes: hyperfine, 7 runs a command a round.
  LABELS=("vorsum --blake3 --use_cache" "b3sum --num-threads 1")
  CMDS=("$q_tool --blake3 --use_cache $q_big" "b3sum --num-threads 1 $q_big")
  BYTES[13w]=$big_bytes
  hf_scenario 13w warm 7
  LABELS=("own: vorsum --blake3" "fio bs=1M iodepth=8")
  CMDS=("$q_tool --blake3 $q_big > own.out" "$fio_cmd")
  run_scenario 13c cold "$big_bytes" "" $(( rounds > 8 ? rounds : 8 ))
  LABELS=("vorsum --jobs=0 --blake3 --recur" "find | xargs b3sum")
  CMDS=("$q_tool --jobs=0 --blake3 --recur $q_small" "find $q_small -type f -print0 | xargs -0 -r b3sum")
  run_scenario 13s cold "$small_bytes"
  BYTES[13t]=$small_bytes
  hf_scenario 13t warm 7
fi
# Tiny files warm: the cost of each file, and of handing files to threads.
tiny_bytes=0
if want 11; then
  q_tiny=$(printf '%q' "$tiny")
  tiny_bytes=$(find "$tiny" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  LABELS=("vorsum --recur --format=gnu" "vorsum --jobs=0 --recur --format=gnu" "find | xargs xxhsum -H2")
  CMDS=("$q_tool --recur --format=gnu $q_tiny" "$q_tool --jobs=0 --recur --format=gnu $q_tiny"
        "find $q_tiny -type f -print0 | xargs -0 -r xxhsum -H2")
  if [ -n "$baseline" ]; then
    LABELS+=("baseline --recur --format=gnu")
    CMDS+=("$q_base --recur --format=gnu $q_tiny")
  fi
  run_scenario 11w warm "$tiny_bytes" "$tiny"
  LABELS=("rss: vorsum --jobs=256 --recur")
  CMDS=("/usr/bin/time -f %M -o rss.out $q_tool --jobs=256 --recur --format=gnu $q_tiny")
  run_scenario 11r warm "$tiny_bytes" "$tiny"
fi

# Two digests from one read against the costlier one alone: the cheap one (XXH3) should cost next
# to nothing beside SHA-256, cold (the device's reads shared) and warm.
if want 12; then
  LABELS=("vorsum --digests=xxh3,sha256" "vorsum --sha256")
  CMDS=("$q_tool --digests=xxh3,sha256 $q_big" "$q_tool --sha256 $q_big")
  BYTES[12c]=$big_bytes BYTES[12w]=$big_bytes
  hf_scenario 12c cold 3
  cat "$big" > /dev/null
  hf_scenario 12w warm 5
fi

# Small files cold, the whole process: every file of the tree opened, sized, read around the cache
# and closed, several in flight at once; against the device's own time for as many random reads
# of about their size (fio, 32 in flight, its buffers on huge pages as the tool's pool is), and
# against the peers, which read them one after another. hyperfine runs each command --runs times a
# round, the page cache dropped before each run, and gives their median; the commands take turns
# as in run_scenario. fio runs as often, outside hyperfine: its own read time (the bytes over the
# bandwidth it measured) leaves out its start-up, which takes longer than the reads.
fio_rand="fio --name=small --filename=$q_big --readonly --rw=randread --bs=8k --iodepth=32 --direct=1 \
--ioengine=io_uring --numjobs=1 --size=$big_bytes --number_ios=$nfiles$fio_iomem --output-format=terse \
--terse-version=3 --output=fio.out"
if want 14; then
  L14=("vorsum --recur" "vorsum --recur --sha256" "find | xargs xxhsum -H2" "find | xargs sha256sum")
  C14=("$q_tool --recur $q_small" "$q_tool --recur --sha256 $q_small"
       "find $q_small -type f -print0 | xargs -0 -r xxhsum -H2" "find $q_small -type f -print0 | xargs -0 -r sha256sum")
  if [ -n "$baseline" ]; then
    L14+=("baseline --recur" "baseline --recur --sha256")
    C14+=("$q_base --recur $q_small" "$q_base --recur --sha256 $q_small")
  fi
  n14=${#C14[@]}
  NCMD[14c]=$((n14 + 1)) BYTES[14c]=$small_bytes ROUNDS[14c]=$rounds
  for ((i = 0; i < n14; i++)); do LABEL[14c|$i]=${L14[i]}; done
  LABEL[14c|$n14]="fio 8 KiB random, 32 deep (own read time)"
  drop_caches
  eval "${C14[0]}" < /dev/null > /dev/null 2>&1 || true  # as in run_scenario: an untimed cold run first
  for ((r = 1; r <= rounds; r++)); do
    for ((k = 0; k < n14; k++)); do
      i=$(( (k + r - 1) % n14 ))
      hyperfine -r "$hf_runs" --prepare 'sync; echo 3 > /proc/sys/vm/drop_caches' --export-json hf.json \
        "${C14[i]}" > /dev/null 2> "$errf" ||
        { tail -n 20 "$errf" >&2; die "scenario 14 round $r: hyperfine failed on '${C14[i]}'"; }
      u=$(perl -ne 'if (/"median":\s*([0-9.eE+-]+)/) { printf "%d\n", $1 * 1e6; exit }' hf.json)
      [ -n "$u" ] || die "no median in hyperfine's output"
      T[14c|$i|$r]=$u
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' 14c cold "${L14[i]}" "$r" "$u" "" >> "$raw"
      printf 'peers.sh: [14c] round %d/%d  %-28s %8.3f s\n' "$r" "$rounds" "${L14[i]}" \
        "$(awk -v u="$u" 'BEGIN {print u / 1e6}')" >&2
    done
    own=()
    for ((k = 0; k < hf_runs; k++)); do
      drop_caches
      eval "$fio_rand" < /dev/null > /dev/null 2> "$errf" || { tail -n 20 "$errf" >&2; die "scenario 14: fio failed"; }
      own+=("$(awk -F';' 'NR==1 && $5 == 0 && $7 > 0 {printf "%d\n", 1e6 * $6 / $7}' fio.out)")
      [ -n "${own[k]}" ] || die "no bandwidth in fio's output: $(head -c 300 fio.out)"
    done
    u=$(printf '%s\n' "${own[@]}" | median)
    T[14c|$n14|$r]=$u
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' 14c cold "fio randread 8k iodepth=32" "$r" "$u" "" >> "$raw"
    printf 'peers.sh: [14c] round %d/%d  %-28s %8.3f s\n' "$r" "$rounds" "fio (own read time)" \
      "$(awk -v u="$u" 'BEGIN {print u / 1e6}')" >&2
    # The peak memory of a cold run with the defaults, where each file's read has its buffer.
    drop_caches
    /usr/bin/time -f %M -o rss.out "$tool" --recur "$small" > /dev/null 2> "$errf" || die "the tool failed on $small"
    X[14c|0|$r]=$(tail -n 1 rss.out)
  done
fi

# Report -----------------------------------------------------------------------------------------

mib() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1048576}'; }
speed() { awk -v b="$1" -v u="$2" 'BEGIN {printf "%.1f", (b / 1048576) / (u / 1e6)}'; }
secs() { awk -v u="$1" 'BEGIN {printf "%.3f", u / 1e6}'; }

table() {  # table ID TITLE
  local id=$1 i u
  printf '\n%s\n' "$2"
  printf '  %-44s %10s %10s\n' "command" "median s" "MiB/s"
  for ((i = 0; i < NCMD[$id]; i++)); do
    u=$(med_usec "$id" "$i")
    printf '  %-44s %10s %10s\n' "${LABEL[$id|$i]}" "$(secs "$u")" "$(speed "${BYTES[$id]}" "$u")"
  done
}
ratio_line() {  # ratio_line ID A B speed|time
  local what="MiB/s ÷ MiB/s"
  [ "$4" = time ] && what="time ÷ time"
  printf '  %-44s %10.3f   %s, median of per-round ratios\n' \
    "${LABEL[$1|$2]} / ${LABEL[$1|$3]}" "$(med_ratio "$@")" "$what"
}

echo
echo "Vorsum vs peers: $tool"
echo "data in $work, $rounds rounds, results per run in $raw"
echo "load average (1, 5, 15 min) at the start $load_start, at the end $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
if want 1; then
  table 1c "1. $(mib "$big_bytes") MiB file, cold (page cache dropped before each run)"
  ratio_line 1c 0 1 speed
  ratio_line 1c 2 3 speed
  table 1w "1. $(mib "$big_bytes") MiB file, warm (file in the page cache)"
  ratio_line 1w 0 1 speed
  ratio_line 1w "$use_cache_1w" 1 speed
  ratio_line 1w 2 3 speed
  if [ -n "$baseline" ]; then
    ratio_line 1c 0 5 time
    ratio_line 1w 0 5 time
  fi
fi
if want 2; then
  table 2c "2. $nfiles files of 1..$small_max bytes ($(mib "$small_bytes") MiB) in $ndirs folders, cold"
  ratio_line 2c 0 1 time
  echo "  (the peer's time includes find, xargs and $xargs_calls xxhsum process(es))"
  table 2w "2. the same files, warm (all in the page cache)"
  ratio_line 2w 0 1 time
fi
if want 3; then
  table 3w "3. SHA-256 on the $(mib "$big_bytes") MiB file, warm"
  ratio_line 3w 0 1 speed
  ratio_line 3w 0 2 speed
fi
fio_mibs=
if want 4; then
  # fio's wall time includes its own start-up; its bandwidth is measured over the reads alone.
  fio_mibs=$(awk -v k="$(extras_of 4c 1 | median)" 'BEGIN {printf "%.1f", k / 1024}')
  own_mibs=$(extras_of 4c 0 | median)
  table 4c "4. $(mib "$big_bytes") MiB file, cold, ${ROUNDS[4c]} rounds: vorsum (defaults) and fio making the same reads (O_DIRECT, bs=1M, iodepth=8, io_uring; fio's buffers on $fio_pages_note)"
  printf '  %-44s %10s %10s   as measured by fio, without its start-up\n' "fio's own read time" \
    "$(awk -v b="$big_bytes" -v m="$fio_mibs" 'BEGIN {printf "%.3f", b / 1048576 / m}')" "$fio_mibs"
  printf '  %-44s %10s %10s   from its totals line, without its start-up\n' "vorsum's own time" \
    "$(awk -v b="$big_bytes" -v m="$own_mibs" 'BEGIN {printf "%.3f", b / 1048576 / m}')" "$own_mibs"
  ratio_line 4c 0 1 time
  printf '  %-44s %10.3f   time ÷ fio'"'"'s own read time, median of per-round ratios\n' \
    "vorsum / fio's own read time" "$(med_ratio_fio_read 4c 0 1 "$big_bytes")"
  printf '  %-44s %10.3f   own time ÷ fio'"'"'s own read time, median of per-round ratios\n' \
    "vorsum's own / fio's own read time" "$(med_ratio_own_fio 4c 0 1)"
fi
if want 6; then
  table 6w "6. SHA-512 over $mid_files files of $mid_mib MiB ($(mib "$mid_bytes") MiB), warm, --use_cache"
  ratio_line 6w 1 0 time
  for i in 0 1; do  # processor seconds per wall second: at most 1 for one thread, 2 for two
    printf '  %-44s %10s   processor time ÷ wall time, median of the runs\n' "${LABEL[6w|$i]}" \
      "$(for ((r = 1; r <= ROUNDS[6w]; r++)); do
           awk -v c="${X[6w|$i|$r]}" -v u="${T[6w|$i|$r]}" 'BEGIN {printf "%.3f\n", c / (u / 1e6)}'; done | median)"
  done
fi
if want 7; then
  table 7c "7. $nfiles files of 1..$small_max bytes ($(mib "$small_bytes") MiB) in $ndirs folders, cold"
  ratio_line 7c 1 0 time
  ratio_line 7c 1 2 time
fi
rss8_max=
if want 8; then
  rss8_max=$(extras_of 8c 0 | sort -n | tail -n 1)
  printf '\n8. Peak RSS of vorsum --jobs=2 --recur on the %s small files, cold\n' "$nfiles"
  printf '  median %.1f MiB, max %.1f MiB over %d runs\n' \
    "$(awk -v k="$(extras_of 8c 0 | median)" 'BEGIN {print k / 1024}')" \
    "$(awk -v k="$rss8_max" 'BEGIN {print k / 1024}')" "$rounds"
fi
if want 9; then
  printf '\n9. One file of 3 bytes, warm, the whole process (median of 20 runs a round, %d rounds)\n' "$rounds"
  printf '  %-44s %10s\n' "command" "median ms"
  for ((i = 0; i < NCMD[9w]; i++)); do
    printf '  %-44s %10s\n' "${LABEL[9w|$i]}" "$(awk -v u="$(med_usec 9w "$i")" 'BEGIN {printf "%.2f", u / 1000}')"
  done
  ratio_line 9w 0 1 time
  ratio_line 9w 0 2 time
fi
if want 10; then
  table 10c "10. $(mib "$big_bytes") MiB file, cold, --use_cache, ${ROUNDS[10c]} rounds"
  printf '  %-44s %10s   the slowest round\n' "vorsum --use_cache, slowest" "$(secs "$(times_of 10c 0 | sort -n | tail -n 1)")"
fi
if want 11; then
  table 11w "11. $ntiny files of a few bytes ($(mib "$tiny_bytes") MiB) in $(( (ntiny + 999) / 1000 )) folders, warm"
  ratio_line 11w 0 2 time
  ratio_line 11w 1 0 time
  [ -n "$baseline" ] && ratio_line 11w 0 3 time
  rss11_max=$(extras_of 11r 0 | sort -n | tail -n 1)
  printf '  peak RSS of vorsum --jobs=256: median %.1f MiB, max %.1f MiB over %d runs\n' \
    "$(awk -v k="$(extras_of 11r 0 | median)" 'BEGIN {print k / 1024}')" \
    "$(awk -v k="$rss11_max" 'BEGIN {print k / 1024}')" "$rounds"
fi
if want 12; then
  table 12c "12. $(mib "$big_bytes") MiB file, cold, two digests from one read vs the costlier alone (hyperfine, median of 3 runs a round)"
  ratio_line 12c 0 1 time
  table 12w "12. the same, warm (median of 5 runs a round)"
  ratio_line 12w 0 1 time
fi
if want 13; then
  table 13w "13. BLAKE3 on the $(mib "$big_bytes") MiB file, warm"
  ratio_line 13w 0 1 time
  own13=$(extras_of 13c 0 | median)
  table 13c "13. BLAKE3 on the $(mib "$big_bytes") MiB file, cold, ${ROUNDS[13c]} rounds, and fio making the reads (fio's buffers on $fio_pages_note)"
  printf '  %-44s %10s %10s   from its totals line, without its start-up\n' "vorsum --blake3's own time" \
    "$(awk -v b="$big_bytes" -v m="$own13" 'BEGIN {printf "%.3f", b / 1048576 / m}')" "$own13"
  printf '  %-44s %10.3f   own time ÷ fio'"'"'s own read time, median of per-round ratios\n' \
    "vorsum --blake3's own / fio's own read time" "$(med_ratio_own_fio 13c 0 1)"
  table 13s "13. BLAKE3 on the $nfiles small files ($(mib "$small_bytes") MiB), cold"
  ratio_line 13s 0 1 time
  table 13t "13. BLAKE3 on the same files, warm"
  ratio_line 13t 0 1 time
fi
if want 14; then
  table 14c "14. $nfiles files of 1..$small_max bytes ($(mib "$small_bytes") MiB) in $ndirs folders, cold, whole process (median of $hf_runs runs a round, $rounds rounds)"
  ratio_line 14c 0 "$n14" time
  ratio_line 14c 0 2 time
  ratio_line 14c 1 3 time
  if [ -n "$baseline" ]; then
    ratio_line 14c 0 4 time
    ratio_line 14c 1 5 time
  fi
  rss14_max=$(extras_of 14c 0 | sort -n | tail -n 1)
  printf '  peak RSS of vorsum --recur: median %.1f MiB, max %.1f MiB over %d runs\n' \
    "$(awk -v k="$(extras_of 14c 0 | median)" 'BEGIN {print k / 1024}')" \
    "$(awk -v k="$rss14_max" 'BEGIN {print k / 1024}')" "$rounds"
  echo "  (fio's buffers on $fio_pages_note; the peers' times include find, xargs and their processes)"
fi
rss_max=
if want 5; then
  rss_med=$(extras_of 5c 0 | median)
  rss_max=$(extras_of 5c 0 | sort -n | tail -n 1)
  printf '\n5. Peak RSS of vorsum (defaults) on the %s MiB file\n' "$(mib "$big_bytes")"
  printf '  median %.1f MiB, max %.1f MiB over %d runs\n' \
    "$(awk -v k="$rss_med" 'BEGIN {print k / 1024}')" "$(awk -v k="$rss_max" 'BEGIN {print k / 1024}')" "$rounds"
  if [ -n "$pool_smaps" ]; then
    read -r p_range p_size p_kps p_thp <<< "$pool_smaps"
    printf '  read pool during a cold run: mapping %s, %s kB, kernel page size %s kB, on huge pages %s kB\n' \
      "$p_range" "$p_size" "$p_kps" "$p_thp"
    printf '  (transparent huge pages: %s)\n' "$(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo absent)"
  else
    echo "  read pool not found in /proc/PID/smaps during the run"
  fi
fi

missed=0
verdict() {  # verdict OK(1/0) TEXT
  if [ "$1" = 1 ]; then printf '  PASS  %s\n' "$2"; else printf '  MISS  %s\n' "$2"; missed=1; fi
}
skipped() { printf '  n/a   %s (needs scenario %s)\n' "$1" "$2"; }
ge() { awk -v a="$1" -v b="$2" 'BEGIN {print (a >= b) ? 1 : 0}'; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN {print (a < b) ? 1 : 0}'; }

echo
echo "Targets"
if want 1 && want 4; then
  tool_mibs=$(speed "$big_bytes" "$(med_usec 1c 0)")
  pct=$(awk -v a="$tool_mibs" -v b="$fio_mibs" 'BEGIN {printf "%.1f", 100 * a / b}')
  verdict "$(ge "$pct" 90)" "$(mib "$big_bytes") MiB cold XXH3 >= 90% of fio: $tool_mibs of $fio_mibs MiB/s = $pct%"
else
  skipped "large file cold XXH3 >= 90% of fio" "1 and 4"
fi
if want 2; then
  r=$(med_ratio 2c 0 1 time)
  verdict "$(ge 1 "$r")" "$nfiles small files cold no slower than xxhsum -H2: time ratio $(printf '%.3f' "$r")"
  r=$(med_ratio 2w 0 1 time)
  verdict "$(ge 1.2 "$r")" "$nfiles small files warm within 1.2 times xxhsum -H2's time: time ratio $(printf '%.3f' "$r")"
else
  skipped "small files cold no slower than xxhsum -H2" 2
  skipped "small files warm within 1.2 times xxhsum -H2" 2
fi
if want 4; then
  # The tool's own time against fio's own read time, neither with its process's start and end
  # (fio's start-up is longer than the reads themselves on a small machine).
  r=$(med_ratio_own_fio 4c 0 1)
  verdict "$(ge 1.05 "$r")" "$(mib "$big_bytes") MiB cold within 5% of fio's time for the same reads ($fio_pages_note): own time ratio $(printf '%.3f' "$r")"
else
  skipped "large file cold within 5% of fio" 4
fi
if want 3; then
  r=$(med_ratio 3w 0 1 speed)
  verdict "$(ge "$r" 0.95)" "SHA-256 warm --use_cache within 5% of openssl dgst -sha256: speed ratio $(printf '%.3f' "$r")"
else
  skipped "SHA-256 warm within 5% of openssl" 3
fi
if want 5; then
  verdict "$(lt "$rss_max" 24576)" "peak RSS under 24 MiB: max $(awk -v k="$rss_max" 'BEGIN {printf "%.1f", k / 1024}') MiB"
else
  skipped "peak RSS under 24 MiB" 5
fi
if want 6; then
  r=$(med_ratio 6w 1 0 time)
  verdict "$(ge 0.6 "$r")" "SHA-512 warm --use_cache, --jobs=2 at most 0.6 of --jobs=1's time: time ratio $(printf '%.3f' "$r")"
else
  skipped "SHA-512 warm --jobs=2 at most 0.6 of --jobs=1" 6
fi
if want 7; then
  r=$(med_ratio 7c 1 0 time)
  verdict "$(ge 0.7 "$r")" "$nfiles small files cold, --jobs=4 at most 0.7 of --jobs=1's time: time ratio $(printf '%.3f' "$r")"
  r=$(med_ratio 7c 1 2 time)
  verdict "$(ge 1 "$r")" "$nfiles small files cold, --jobs=4 ahead of xxhsum -H2: time ratio $(printf '%.3f' "$r")"
else
  skipped "small files cold --jobs=4 at most 0.7 of --jobs=1" 7
  skipped "small files cold --jobs=4 ahead of xxhsum -H2" 7
fi
if want 8; then
  verdict "$(lt "$rss8_max" 40960)" "peak RSS with --jobs=2 on the small files under 40 MiB: max $(awk -v k="$rss8_max" 'BEGIN {printf "%.1f", k / 1024}') MiB"
else
  skipped "peak RSS with --jobs=2 under 40 MiB" 8
fi

if want 9; then
  r=$(med_ratio 9w 0 1 time)
  verdict "$(ge 1.5 "$r")" "one tiny file warm within 1.5 times xxhsum -H2's time: time ratio $(printf '%.3f' "$r")"
  r=$(med_ratio 9w 0 2 time)
  verdict "$(lt "$r" 1)" "one tiny file warm ahead of b3sum: time ratio $(printf '%.3f' "$r")"
else
  skipped "one tiny file warm within 1.5 times xxhsum -H2, ahead of b3sum" 9
fi
if want 10; then
  slowest=$(times_of 10c 0 | sort -n | tail -n 1)
  r=$(awk -v a="$slowest" -v b="$(med_usec 10c 1)" 'BEGIN {printf "%.6f", a / b}')
  verdict "$(ge 1.3 "$r")" "--use_cache cold, the slowest round within 1.3 times xxhsum -H2's median: $(printf '%.3f' "$r")"
else
  skipped "--use_cache cold, the slowest round within 1.3 times xxhsum -H2's median" 10
fi
if want 11; then
  r=$(med_ratio 11w 0 2 time)
  verdict "$(ge 1 "$r")" "$ntiny tiny files warm no slower than xxhsum -H2: time ratio $(printf '%.3f' "$r")"
  r=$(med_ratio 11w 1 0 time)
  verdict "$(ge 1 "$r")" "$ntiny tiny files warm, --jobs=0 no slower than one thread: time ratio $(printf '%.3f' "$r")"
  verdict "$(lt "$rss11_max" 102400)" "peak RSS with --jobs=256 on the tiny files under 100 MiB: max $(awk -v k="$rss11_max" 'BEGIN {printf "%.1f", k / 1024}') MiB"
else
  skipped "tiny files warm no slower than xxhsum -H2, --jobs=0 no slower than one, --jobs=256 under 100 MiB" 11
fi

if want 12; then
  r=$(med_ratio 12c 0 1 time)
  verdict "$(ge 1.05 "$r")" "--digests=xxh3,sha256 cold no slower than --sha256 alone (at most 1.05): time ratio $(printf '%.3f' "$r")"
  r=$(med_ratio 12w 0 1 time)
  verdict "$(ge 1.1 "$r")" "--digests=xxh3,sha256 warm within 1.1 times --sha256 alone: time ratio $(printf '%.3f' "$r")"
else
  skipped "--digests=xxh3,sha256 cold at most 1.05, warm at most 1.1 of --sha256 alone" 12
fi
if want 13; then
  r=$(med_ratio 13w 0 1 time)
  verdict "$(ge 1.05 "$r")" "BLAKE3 warm on the large file within 1.05 times b3sum --num-threads 1's time: time ratio $(printf '%.3f' "$r")"
  r=$(med_ratio_own_fio 13c 0 1)
  verdict "$(ge 1.1 "$r")" "BLAKE3 cold on the large file within 1.1 times fio's time for the same reads ($fio_pages_note): own time ratio $(printf '%.3f' "$r")"
  r=$(med_ratio 13s 0 1 time)
  verdict "$(lt "$r" 1)" "BLAKE3 on the $nfiles small files cold, --jobs=0 ahead of b3sum: time ratio $(printf '%.3f' "$r")"
  r=$(med_ratio 13t 0 1 time)
  verdict "$(lt "$r" 1)" "BLAKE3 on the $nfiles small files warm, --jobs=0 ahead of b3sum: time ratio $(printf '%.3f' "$r")"
else
  skipped "BLAKE3 warm within 1.05 of b3sum --num-threads 1, cold within 1.1 of fio, small files ahead of b3sum" 13
fi
if want 14; then
  r=$(med_ratio 14c 0 "$n14" time)
  verdict "$(ge 2 "$r")" "$nfiles small files cold within 2.0 times fio's time for as many random 8 KiB reads 32 deep: time ratio $(printf '%.3f' "$r")"
  r=$(med_ratio 14c 0 2 time)
  verdict "$(ge 0.5 "$r")" "$nfiles small files cold at most 0.5 of xxhsum -H2's time: time ratio $(printf '%.3f' "$r")"
  r=$(med_ratio 14c 1 3 time)
  verdict "$(ge 0.6 "$r")" "$nfiles small files cold, --sha256 at most 0.6 of sha256sum's time: time ratio $(printf '%.3f' "$r")"
  verdict "$(lt "$rss14_max" 24576)" "peak RSS with the defaults on the small files under 24 MiB: max $(awk -v k="$rss14_max" 'BEGIN {printf "%.1f", k / 1024}') MiB"
else
  skipped "small files cold within 2.0 times fio's random reads, 0.5 of xxhsum -H2, --sha256 0.6 of sha256sum" 12
fi
if [ -n "$baseline" ]; then
  # No slower than the earlier build: within 3%, about what alternating rounds of one build vary by
  # here.
  want 1 && for m in c w; do
    r=$(med_ratio "1$m" 0 5 time)
    verdict "$(ge 1.03 "$r")" "$(mib "$big_bytes") MiB $([ $m = c ] && echo cold || echo warm) no slower than the baseline: time ratio $(printf '%.3f' "$r")"
  done
  if want 11; then
    r=$(med_ratio 11w 0 3 time)
    verdict "$(ge 1.03 "$r")" "$ntiny tiny files warm no slower than the baseline: time ratio $(printf '%.3f' "$r")"
  fi
  if want 14; then
    r=$(med_ratio 14c 0 4 time)
    verdict "$(ge 1 "$r")" "$nfiles small files cold ahead of the baseline: time ratio $(printf '%.3f' "$r")"
  fi
fi

rm -f fio.out rss.out cpu.out own.out hf.json "$errf"
[ -n "$strict" ] && [ "$missed" = 1 ] && exit 3
exit 0
