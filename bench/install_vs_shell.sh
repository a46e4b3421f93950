#!/usr/bin/env bash
# Benchmark: the installer against a plain shell script that does all of its work for the
# same medium, side by side. Packages: the sample package (every directive and key) plus
# N `c` lines of 4 KiB files (N = 10, 100, 1000), and a 94 MB package (3,000 files of
# 32 KiB of random data in 30 directories, copied by `dir`, with `s ... mode` and
# `c ... mode ... name` lines), each on a medium written by tools/mkmedium.
#
# The plain script checks the medium's checksums, the user and the disk space (df), copies
# the medium, joins, uncompresses and unpacks the archive, probes the print system as the
# installer does (lpd -V, cupsd running), makes the directories, the flag file .op_cfg, the
# queue interface scripts (and printconf's link to one with LPRng), carries out every list
# line and key with one command each (release conditions and checkps included), runs the
# package's policy script and opqadmin -upgrade/-clean, removes the work area and writes the
# manifest (/var/lib/opzz/manifest and .manifest: every path with its mode, owner, SHA-256).
# The texts of the interface scripts and of the launcher are the installer's (taken from an
# untimed run of it); everything else the plain script makes itself.
#
# Each run has a sandbox of its own (tests/support/sandbox-run) and is timed inside it;
# after each pair the two upper directories (file list, kinds, modes, owners, contents, link
# targets) must be equal apart from /tmp/setup.log and the times, or the benchmark fails.
# The order of the two runs alternates between repetitions; the median of each and their
# ratio are printed per size, with the installer's cost per list line.
#
#   bash bench/install_vs_shell.sh [--sizes LIST] [--reps N] [SETUP]
#     SETUP      the installer (default: build/release/setup)
#     --sizes    comma-separated sizes: numbers of `c` lines, and 94M (default 10,100,1000,94M)
#     --reps     repetitions of each program per size (default 5)
# Run as root. Pin it for steady numbers, e.g. taskset -c 8-11 bash bench/install_vs_shell.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sizes=10,100,1000,94M
reps=5
setup=build/release/setup
while [ $# -gt 0 ]; do
  case $1 in
    --sizes) sizes=$2; shift 2 ;;
    --sizes=*) sizes=${1#--sizes=}; shift ;;
    --reps) reps=$2; shift 2 ;;
    --reps=*) reps=${1#--reps=}; shift ;;
    -h|--help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) setup=$1; shift ;;
  esac
done
case $reps in ''|*[!0-9]*|0) echo "--reps takes a number from 1" >&2; exit 2 ;; esac
[ -x "$setup" ] || { echo "no installer at $setup: build the release tree first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "the sandbox needs root" >&2; exit 1; }
setup=$(cd "$(dirname "$setup")" && pwd)/$(basename "$setup")
sandbox=$root/tests/support/sandbox-run

work=$(mktemp -d "${TMPDIR:-/tmp}/opzz-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

fail() { echo "install_vs_shell: $*" >&2; exit 1; }

# ---- Packages ----

# make_package SIZE DIR: the sample package plus the generated part of SIZE.
make_package() {
  local size=$1 pkg=$2
  cp -a samples/pkg "$pkg"
  cp samples/pkg/pkg.list "$pkg/pkg.list"
  if [ "$size" = 94M ]; then
    local d f
    for d in $(seq -w 1 30); do
      mkdir -p "$pkg/data/d$d"
      for f in $(seq -w 1 100); do head -c 32768 /dev/urandom >"$pkg/data/d$d/f$f"; done
    done
    {
      echo "dir data"
      for d in $(seq -w 1 30); do
        for f in $(seq 1 10); do echo "s data/d$d/f$(printf %03d "$f") mode 640"; done
        echo "c data/d$d/f100 mode 600 name copy$d"
      done
    } >>"$pkg/pkg.list"
  else
    local i
    for i in $(seq -f %04g 1 "$size"); do
      head -c 4096 /dev/urandom >"$pkg/f$i"
      echo "c f$i" >>"$pkg/pkg.list"
    done
  fi
}

# ---- The plain script ----

# plain_lines SIZE: the generated list lines as commands ($w work area, $p application).
plain_lines() {
  local size=$1
  if [ "$size" = 94M ]; then
    echo 'cp -pr -- "$w/pkg/data" "$p"'
    local d f
    for d in $(seq -w 1 30); do
      for f in $(seq 1 10); do
        printf '[ ! -e "$p/data/d%s/f%03d" ] || chmod -- 640 "$p/data/d%s/f%03d"\n' "$d" "$f" "$d" "$f"
      done
      printf 'cp -p -- "$w/pkg/data/d%s/f100" "$p"\n' "$d"
      printf 'chmod -- 600 "$p/data/d%s/f100"\n' "$d"
      printf 'mv -f -- "$p/data/d%s/f100" "$p/copy%s"\n' "$d" "$d"
    done
  else
    local i
    for i in $(seq -f %04g 1 "$size"); do printf 'cp -p -- "$w/pkg/f%s" "$p"\n' "$i"; done
  fi
}

# write_plain SIZE REFERENCE OUT: the plain script for a package of SIZE; REFERENCE is the
# upper directory of an installer run, whose interface scripts and launcher it writes.
write_plain() {
  local size=$1 ref=$2 out=$3 app=$2/usr/Orvan/opzz
  {
    cat <<'HEAD'
#!/bin/sh
# Installs the medium $1 as the installer does, with one plain command per step.
set -e
m=$1
w=/tmp/OrvanInstall
p=/usr/Orvan/opzz
[ "$(id -un)" = root ] || { echo "must be run by root" >&2; exit 5; }
(cd "$m" && sha256sum --quiet --strict -c SHA256SUMS) || exit 4

# Disk space: isize and tsize plus their margins against the room of /tmp and /usr.
read -r isize <"$m/isize"
read -r tsize <"$m/tsize"
LC_ALL=C df -P -k /tmp /usr | {
  read -r header
  read -r fs1 x x tmp_avail x x
  read -r fs2 x x usr_avail x x
  if [ "$fs1" = "$fs2" ]; then
    [ $((isize + tsize + 80)) -le "$tmp_avail" ] || exit 3
  else
    [ $((tsize + 40)) -le "$tmp_avail" ] && [ $((isize + 40)) -le "$usr_avail" ] || exit 3
  fi
}

# The medium into the work area; join, uncompress, unpack.
read -r files <"$m/disks"
mkdir -m 755 "$w"
cd "$m"
cp -p $files "$w"
cd "$w"
cat pkg_tar.* >Linuxi386Opzz.tar.Z
gzip -d Linuxi386Opzz.tar.Z
tar xfp Linuxi386Opzz.tar
rm -f Linuxi386Opzz.tar

# The print system: LPRng when its lpd says so, CUPS when cupsd runs, else BSD.
ps_system=BSD lprng=0
if command -v lpd >/dev/null 2>&1 && lpd -V 2>&1 | grep -q LPRng; then ps_system=LPRng lprng=1; fi
if pgrep -x cupsd >/dev/null; then ps_system=CUPS; fi

mkdir -p "$p" /var/spool/Orvan/opzz/__opa_download__
chmod 775 /var/spool/Orvan
chmod 777 /var/spool/Orvan/opzz/__opa_download__
printf ' %s ' "$ps_system" >"$p/.op_cfg"
HEAD
    for f in OrvanPrintopzz v4DriverScript OrvanOSF; do
      echo "cat >\"\$p/$f\" <<'SCRIPT_END'"
      cat "$app/$f"
      echo "SCRIPT_END"
    done
    echo 'chmod 755 "$p/OrvanPrintopzz" "$p/v4DriverScript" "$p/OrvanOSF"'
    cat <<'PRINTCONF'
# printconf offers the interface scripts of its util directory: LPRng's gets ours.
util=/usr/share/printconf/util printconf=
if [ "$lprng" = 1 ] && [ -d "$util" ] && [ ! -e "$util/OrvanPrintopzz" ] && [ ! -L "$util/OrvanPrintopzz" ]; then
  ln -s /usr/Orvan/opzz/OrvanPrintopzz "$util/OrvanPrintopzz" && printconf=$util/OrvanPrintopzz
fi
PRINTCONF
    cat <<'LIST'

# The sample package's list.
cp -p -- "$w/pkg/standin" "$p"
chmod -- 755 "$p/standin"
cp -p -- "$w/pkg/opqadmin" "$p"
chmod -- 755 "$p/opqadmin"
chown -R -- root "$p/opqadmin"
chgrp -R -- root "$p/opqadmin"
cp -p -- "$w/pkg/opropzztty" "$p"
chmod -- 755 "$p/opropzztty"
cp -p -- "$w/pkg/driver" "$p"
chmod -- 755 "$p/driver"
cat >/usr/bin/opzzdriver <<'SCRIPT_END'
LIST
    cat "$ref/usr/bin/opzzdriver"
    cat <<'LIST'
SCRIPT_END
chmod 755 /usr/bin/opzzdriver
cp -p -- "$w/pkg/osf" "$p"
chmod -- 755 "$p/osf"
cp -p -- "$w/pkg/AixInterface" "$p"
chmod -- 755 "$p/AixInterface"
cp -pr -- "$w/pkg/selinux" "$p"
[ ! -e "$p/selinux/VLOPatchSELinuxPolicy" ] || chmod -- 755 "$p/selinux/VLOPatchSELinuxPolicy"
[ -e "$p/lib" ] || { mkdir -m 755 "$p/lib"; ln -s -- "$p/lib" /usr/lib/opzz; }
cp -pr -- "$w/pkg/lib" "$p"
[ -e "$p/spool" ] || mkdir -m 775 "$p/spool"
touch -- "$p/spool/opzz.lock"
chmod -- 666 "$p/spool/opzz.lock"
cp -p -- "$w/pkg/opzz.conf" "$p"
[ ! -e "$p/opzz.conf" ] || sed -i --sandbox -e s/@VERSION@/4.30.26/ -e "s/@MAKER@/Orvan Systems/" -- "$p/opzz.conf"
cp -p -- "$w/pkg/opzz.conf.tmpl" "$p"
chmod -- 644 "$p/opzz.conf.tmpl"
mv -f -- "$p/opzz.conf.tmpl" "$p/opzz.conf.sample"
cp -pr -- "$w/pkg/doc/opzz" /usr/share/doc
read -r release </proc/sys/kernel/osrelease
if expr "$release" \>= 2.6 >/dev/null; then cp -p -- "$w/pkg/modern.conf" "$p"; fi
if expr "$release" \< 2.6 >/dev/null; then cp -p -- "$w/pkg/legacy.conf" "$p"; fi
if expr "$release" \>= 2.4 >/dev/null && expr "$release" \< 99 >/dev/null; then
  cp -p -- "$w/pkg/chained.conf" "$p"
  chmod -- 600 "$p/chained.conf"
fi
! pgrep -x 'opzzmon|opzzspool' >/dev/null || { echo "opzzmon or opzzspool runs" >&2; exit 6; }

# The generated lines.
LIST
    plain_lines "$size"
    cat <<'TAIL'

sh /usr/Orvan/opzz/selinux/VLOPatchSELinuxPolicy >/dev/null 2>&1 || true
chmod 755 /usr/Orvan
chmod 4755 "$p/opropzztty" "$p/osf"
cd /
rm -rf "$w"
"$p/opqadmin" -upgrade || true
"$p/opqadmin" -clean || true

# The manifest: each tree the run made, a directory before what it holds, names in byte
# order; files with their SHA-256, links with their text.
mkdir -p /var/lib/opzz
tops="/usr/Orvan $printconf /var/spool/Orvan /usr/bin/opzzdriver /usr/lib/opzz /usr/share/doc/opzz"
{
  printf '# opzz manifest 1\n# version 4.30.26\n# target /usr\n# app /usr/Orvan/opzz\n'
  find $tops -type f -print0 | xargs -0 sha256sum >/tmp/opzz-sums
  find $tops -printf '%y %m %U %G %l\t%p\n' | LC_ALL=C awk -F '\t' -v order="$tops" '
    FILENAME == "/tmp/opzz-sums" { sum[substr($0, 67)] = substr($0, 1, 64); next }
    {
      split($1, f, " ")
      path = $2
      if (path == "/usr/Orvan/opzz/.manifest") next
      info = f[1] == "f" ? sum[path] : f[1] == "l" ? substr($1, length(f[1] f[2] f[3] f[4]) + 5) : "-"
      n = split(order, tops, " ")
      for (t = 1; t <= n; t++) if (path == tops[t] || index(path, tops[t] "/") == 1) break
      key = sprintf("%02d", t) path
      gsub("/", "\001", key)
      printf "%s\t%s %04d %s %s %s %s\n", key, f[1], f[2], f[3], f[4], info, path
    }' /tmp/opzz-sums - | LC_ALL=C sort -t '	' -k1,1 | cut -f2-
} >/var/lib/opzz/manifest
rm -f /tmp/opzz-sums
cp /var/lib/opzz/manifest "$p/.manifest"
TAIL
  } >"$out"
  chmod 755 "$out"
}

# ---- Runs ----

# run_boxed BOX TIMEFILE PROGRAM ARG...: runs the program in a new sandbox at BOX, timed from
# inside; TIMEFILE gets "STATUS NANOSECONDS".
run_boxed() {
  local box=$1 timefile=$2
  shift 2
  "$sandbox" "$box" -- /bin/sh -c '
    a=$(date +%s%N)
    "$@" </dev/null >/dev/null 2>&1
    rc=$?
    b=$(date +%s%N)
    echo "$rc $((b - a))" >&3' sh "$@" 3>"$timefile"
}

# describe UPPER: one line per path of a sandbox's upper directory (kind, mode, owner,
# link target, content hash), the log left out.
describe() {
  (cd "$1" && find . ! -path ./tmp/setup.log -printf '%y %m %U %G %l\t%p\n' | LC_ALL=C sort -t '	' -k2 |
    while IFS='	' read -r meta path; do
      case $meta in
        f*) echo "$meta $(sha256sum <"$path" | cut -c1-64) $path" ;;
        *) echo "$meta $path" ;;
      esac
    done)
}

compare_trees() {
  local a=$1 b=$2 label=$3
  describe "$a" >"$work/tree.installer"
  describe "$b" >"$work/tree.plain"
  if ! cmp -s "$work/tree.installer" "$work/tree.plain"; then
    echo "install_vs_shell: $label: the two runs left different trees (< installer, > plain):" >&2
    diff "$work/tree.installer" "$work/tree.plain" | head -40 >&2
    exit 1
  fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-6s %-6s %12s %12s %7s %14s\n' size lines installer plain ratio "per line"
IFS=, read -r -a size_list <<<"$sizes"
for size in "${size_list[@]}"; do
  case $size in 94M|[1-9]|[1-9][0-9]|[1-9][0-9][0-9]|[1-9][0-9][0-9][0-9]) ;;
    *) fail "size '$size' is neither a number of lines (1-9999) nor 94M" ;; esac
  pkg=$work/pkg-$size medium=$work/medium-$size
  make_package "$size" "$pkg"
  piece=1M
  [ "$size" = 94M ] && piece=10M
  tools/mkmedium --setup "$setup" --piece-size "$piece" "$pkg" "$medium" >/dev/null
  lines=$(grep -c . "$pkg/pkg.list")

  # An untimed run of the installer gives the texts of its scripts (and warms the caches).
  run_boxed "$work/ref" "$work/time.ref" "$medium/setup"
  read -r rc ns <"$work/time.ref"
  [ "$rc" = 0 ] || fail "$size: the installer failed (status $rc)"
  write_plain "$size" "$work/ref/upper" "$work/plain-$size.sh"
  rm -rf "$work/ref"

  : >"$work/times.installer"; : >"$work/times.plain"
  for rep in $(seq 1 "$reps"); do
    order="installer plain"
    [ $((rep % 2)) -eq 0 ] && order="plain installer"
    for who in $order; do
      if [ "$who" = installer ]; then
        run_boxed "$work/box-installer" "$work/time" "$medium/setup"
      else
        run_boxed "$work/box-plain" "$work/time" "$work/plain-$size.sh" "$medium"
      fi
      read -r rc ns <"$work/time"
      [ "$rc" = 0 ] || fail "$size: the $who run failed (status $rc)"
      echo "$ns" >>"$work/times.$who"
    done
    compare_trees "$work/box-installer/upper" "$work/box-plain/upper" "$size, repetition $rep"
    rm -rf "$work/box-installer" "$work/box-plain"
  done
  inst=$(median <"$work/times.installer")
  plain=$(median <"$work/times.plain")
  awk -v s="$size" -v l="$lines" -v a="$inst" -v b="$plain" 'BEGIN {
    printf "%-6s %-6d %10.1f ms %9.1f ms %6.2fx %11.3f ms\n", s, l, a / 1e6, b / 1e6, a / b, a / 1e6 / l }'
  rm -rf "$pkg" "$medium"
done
