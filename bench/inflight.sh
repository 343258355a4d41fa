#!/usr/bin/env bash
# Traces the reads a block device has in flight while one command runs, cold: drops the page cache,
# starts the command, samples /sys/block/DEV/inflight every millisecond until it ends, and prints
# the reads in flight over time (the mean of each slice) and how often each depth was seen.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/inflight.sh [--dev DEV] [--slice MS] [--warm] -- COMMAND [ARGS...]

Must run as root (the page cache is dropped first, unless --warm). The command's output goes to
/dev/null.
  --dev DEV    the block device to watch (default: the one holding the working folder)
  --slice MS   the time each line of the trace covers (default 10)
  --warm       leave the page cache as it is
EOF
}

dev= slice=10 warm=
while [ $# -gt 0 ]; do
  case "$1" in
    --dev) dev=$2; shift 2 ;;
    --slice) slice=$2; shift 2 ;;
    --warm) warm=1; shift ;;
    -h|--help) usage; exit 0 ;;
    --) shift; break ;;
    *) usage >&2; exit 1 ;;
  esac
done
[ $# -gt 0 ] || { usage >&2; exit 1; }
if [ -z "$dev" ]; then
  # The disk under the working folder: its partition's parent where it is one.
  src=$(df -P . | awk 'NR == 2 {print $1}')
  dev=$(basename "$(readlink -f "$src")")
  [ -e "/sys/class/block/$dev/partition" ] && dev=$(basename "$(readlink -f "/sys/class/block/$dev/..")")
fi
[ -r "/sys/block/$dev/inflight" ] || { echo "inflight.sh: no /sys/block/$dev/inflight" >&2; exit 1; }
[ -n "$warm" ] || { sync; echo 3 > /proc/sys/vm/drop_caches; }

perl -MTime::HiRes=time,usleep -e '
  my ($file, $slice, @cmd) = @ARGV;
  my $pid = fork() // die "fork: $!";
  if (!$pid) { open(STDOUT, ">", "/dev/null"); exec(@cmd) or die "exec: $!"; }
  my $t0 = time; my (@samples, %depths);
  while (waitpid($pid, 1) == 0) {
    open(my $f, "<", $file) or die "$file: $!"; my ($reads) = split(" ", scalar <$f>); close $f;
    push @samples, [time - $t0, $reads]; $depths{$reads}++;
    usleep(1000);
  }
  my $status = $? >> 8; my $wall = time - $t0;
  printf "%s: %.3f s, exit code %d, %d samples\n", join(" ", @cmd), $wall, $status, scalar @samples;
  print "reads in flight, mean of each ${slice} ms (and the most seen):\n";
  my %sum; my %n; my %max;
  for (@samples) { my $b = int($_->[0] * 1000 / $slice); $sum{$b} += $_->[1]; $n{$b}++;
                   $max{$b} = $_->[1] if !defined $max{$b} || $_->[1] > $max{$b}; }
  for my $b (sort { $a <=> $b } keys %n) {
    my $mean = $sum{$b} / $n{$b};
    printf "  %6d ms %5.1f (%3d) %s\n", $b * $slice, $mean, $max{$b}, "#" x int($mean + 0.5);
  }
  print "depth seen (share of samples):\n";
  my $all = scalar @samples || 1;
  for my $d (sort { $a <=> $b } keys %depths) { printf "  %3d %5.1f%%\n", $d, 100 * $depths{$d} / $all; }
  exit $status;
' "/sys/block/$dev/inflight" "$slice" "$@"
