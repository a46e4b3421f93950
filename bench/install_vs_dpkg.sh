#!/usr/bin/env bash
# Benchmark: the installer against what an administrator would use instead for the same
# payload, side by side in one run: dpkg -i of a .deb holding the same installed files, the
# floor "cat pkg_tar.* | tar -xzf -" (unpacking the medium's archive and nothing else) and,
# with --shell, a plain shell script doing all of the installer's work with one command per
# step.
#
# Packages: the sample package (every directive and key), plus N `c` lines of 4 KiB files
# (size N, a number of lines), or a payload of M MiB (size MM: 3,000 files of random data in
# 30 directories, copied by `dir`, with `s ... mode` and `c ... mode ... name` lines), each
# on a medium written by tools/mkmedium. The .deb (dpkg-deb -Zgzip, the medium's own
# compression) is built from the files an untimed run of the installer left: everything it
# installed outside /tmp, /run and its own database /var/lib/opzz, with the same modes, owners and
# times. After each repetition the installed trees of the installer and of dpkg must be equal
# (kinds, modes, owners, contents, link targets), or the benchmark fails.
#
# Each run has a sandbox of its own (tests/support/sandbox-run) and is timed inside it; the
# order of the programs rotates between repetitions. Both the safe and the unsafe forms are
# timed: the installer as it runs by default against dpkg -i (which syncs every file it
# unpacks), and, when the installer has --unsafe-io, that against dpkg --force-unsafe-io.
# Printed per size: min and median of each, the ratios to dpkg and to tar (min/median), the
# cost of the installer's syncs (its default run against its --unsafe-io run), and the
# installer's peak memory; then the cost of each further list line and of each further
# MiB above the sample package (installer, dpkg, tar) with their ratios.
#
#   bash bench/install_vs_dpkg.sh [--sizes LIST] [--reps N] [--shell] [--before OLD] [SETUP]
#     SETUP      the installer (default: build/release/setup)
#     --before   also time another build of the installer (an earlier one), on a medium of
#                its own, side by side with the others
#     --sizes    comma-separated sizes: sample, numbers of `c` lines, sizes in MiB such as
#                94M (default sample,1000,10000,94M,500M)
#     --reps     repetitions of each program per size (default 5)
#     --shell    also time the plain shell script (and compare its tree with the installer's)
# Run as root. Pin it for steady numbers, e.g. taskset -c 8-11 bash bench/install_vs_dpkg.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sizes=sample,1000,10000,94M,500M
reps=5
shell=0
before=""
setup=build/release/setup
while [ $# -gt 0 ]; do
  case $1 in
    --sizes) sizes=$2; shift 2 ;;
    --sizes=*) sizes=${1#--sizes=}; shift ;;
    --reps) reps=$2; shift 2 ;;
    --reps=*) reps=${1#--reps=}; shift ;;
    --shell) shell=1; shift ;;
    --before) before=$2; shift 2 ;;
    --before=*) before=${1#--before=}; shift ;;
    -h|--help) sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) setup=$1; shift ;;
  esac
done
case $reps in ''|*[!0-9]*|0) echo "--reps takes a number from 1" >&2; exit 2 ;; esac
[ -x "$setup" ] || { echo "no installer at $setup: build the release tree first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "the sandbox needs root" >&2; exit 1; }
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is needed for the reference package" >&2; exit 1; }
setup=$(cd "$(dirname "$setup")" && pwd)/$(basename "$setup")
if [ -n "$before" ]; then
  [ -x "$before" ] || { echo "no installer at $before" >&2; exit 1; }
  before=$(cd "$(dirname "$before")" && pwd)/$(basename "$before")
fi
sandbox=$root/tests/support/sandbox-run
unsafe=0
"$setup" --help 2>/dev/null | grep -q -- '--unsafe-io' && unsafe=1

work=$(mktemp -d "${TMPDIR:-/tmp}/opzz-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

fail() { echo "install_vs_dpkg: $*" >&2; exit 1; }

# A payload size: a number of MiB followed by M.
is_payload() { case $1 in [1-9]M|[1-9][0-9]M|[1-9][0-9][0-9]M|[1-9][0-9][0-9][0-9]M) return 0 ;; esac; return 1; }

# ---- Packages ----

# make_package SIZE DIR: the sample package plus the generated part of SIZE.
make_package() {
  local size=$1 pkg=$2
  cp -a samples/pkg "$pkg"
  cp samples/pkg/pkg.list "$pkg/pkg.list"
  if is_payload "$size"; then
    local d f bytes=$(( ${size%M} * 1048576 / 3000 ))
    for d in $(seq -w 1 30); do
      mkdir -p "$pkg/data/d$d"
      for f in $(seq -w 1 100); do head -c "$bytes" /dev/urandom >"$pkg/data/d$d/f$f"; done
    done
    {
      echo "dir data"
      for d in $(seq -w 1 30); do
        for f in $(seq 1 10); do echo "s data/d$d/f$(printf %03d "$f") mode 640"; done
        echo "c data/d$d/f100 mode 600 name copy$d"
      done
    } >>"$pkg/pkg.list"
  elif [ "$size" != sample ]; then
    local i
    for i in $(seq -f %05g 1 "$size"); do
      head -c 4096 /dev/urandom >"$pkg/f$i"
      echo "c f$i" >>"$pkg/pkg.list"
    done
  fi
}

# make_deb UPPER OUT: a .deb of what the installer's run left in the sandbox upper UPPER.
make_deb() {
  local upper=$1 out=$2 tree=$work/deb-tree
  rm -rf "$tree"
  mkdir -p "$tree/DEBIAN"
  tar -C "$upper" --exclude=./tmp --exclude=./run --exclude=./var/lib/opzz --exclude=./root -cf - . | tar -C "$tree" -xpf -
  rm -f "$tree/usr/Orvan/opzz/.manifest"
  cat >"$tree/DEBIAN/control" <<'CONTROL'
Package: opzz-bench
Version: 1.0
Architecture: all
Maintainer: bench <bench@localhost>
Description: the files of one installer run, for the benchmark
CONTROL
  dpkg-deb -Zgzip --build "$tree" "$out" >/dev/null
  rm -rf "$tree"
}

# ---- The plain script ----

# plain_lines SIZE: the generated list lines as commands ($w work area, $p application).
plain_lines() {
  local size=$1
  if is_payload "$size"; then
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
  elif [ "$size" != sample ]; then
    local i
    for i in $(seq -f %05g 1 "$size"); do printf 'cp -p -- "$w/pkg/f%s" "$p"\n' "$i"; done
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
# inside; TIMEFILE gets "STATUS NANOSECONDS PEAK_KIB".
run_boxed() {
  local box=$1 timefile=$2
  shift 2
  "$sandbox" "$box" -- /bin/sh -c '
    a=$(date +%s%N)
    /usr/bin/time -f %M -o /tmp/.bench-rss "$@" </dev/null >/dev/null 2>&1
    rc=$?
    b=$(date +%s%N)
    echo "$rc $((b - a)) $(tail -n 1 /tmp/.bench-rss)" >&3
    rm -f /tmp/.bench-rss' sh "$@" 3>"$timefile"
}

# The tar floor: the pieces joined and unpacked into a directory, nothing else.
floor_script() {
  cat <<'FLOOR'
#!/bin/sh
mkdir /tmp/floor && cd /tmp/floor && cat "$1"/pkg_tar.* | tar -xzf -
FLOOR
}

# describe UPPER: one line per installed path of a sandbox's upper directory (kind, mode,
# owner, link target, content hash); /tmp, /run (the installer's run lock), the databases of
# both programs and the installer's own record of its files are left out.
describe() {
  (cd "$1" && find . \( -path ./tmp -o -path ./var/lib/opzz -o -path ./var/lib/dpkg -o -path ./root \
      -o -path ./var/log -o -path ./var/cache -o -path ./run \) -prune -o ! -path ./usr/Orvan/opzz/.manifest \
      ! -path . ! -path ./var ! -path ./var/lib -printf '%y %m %U %G %l\t%p\n' | LC_ALL=C sort -t '	' -k2 |
    while IFS='	' read -r meta path; do
      case $meta in
        f*) echo "$meta $(sha256sum <"$path" | cut -c1-64) $path" ;;
        *) echo "$meta $path" ;;
      esac
    done)
}

compare_trees() {
  local a=$1 b=$2 label=$3 other=$4
  describe "$a" >"$work/tree.installer"
  describe "$b" >"$work/tree.other"
  if ! cmp -s "$work/tree.installer" "$work/tree.other"; then
    echo "install_vs_dpkg: $label: the installer and $other left different trees (< installer, > $other):" >&2
    diff "$work/tree.installer" "$work/tree.other" | head -40 >&2
    exit 1
  fi
}

# min and median of the numbers on standard input, as "MIN MEDIAN".
stats() {
  sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print v[1], m }'
}

# The programs of one size, each a label and its command inside the sandbox.
programs() {
  echo installer
  echo dpkg
  echo tar
  if [ "$unsafe" = 1 ]; then echo installer-unsafe; echo dpkg-unsafe; fi
  if [ "$shell" = 1 ]; then echo shell; fi
  if [ -n "$before" ]; then echo before; fi
}

run_one() {
  local who=$1 size=$2 medium=$3 box=$work/box-$1
  case $who in
    installer) run_boxed "$box" "$work/time" "$medium/setup" ;;
    installer-unsafe) run_boxed "$box" "$work/time" "$medium/setup" --unsafe-io ;;
    dpkg) run_boxed "$box" "$work/time" dpkg -i "$work/pkg-$size.deb" ;;
    dpkg-unsafe) run_boxed "$box" "$work/time" dpkg --force-unsafe-io -i "$work/pkg-$size.deb" ;;
    tar) run_boxed "$box" "$work/time" /bin/sh "$work/floor.sh" "$medium" ;;
    shell) run_boxed "$box" "$work/time" "$work/plain-$size.sh" "$medium" ;;
    before) run_boxed "$box" "$work/time" "$medium-before/setup" ;;
  esac
  local rc ns rss
  read -r rc ns rss <"$work/time"
  [ "$rc" = 0 ] || fail "$size: the $who run failed (status $rc)"
  echo "$ns" >>"$work/times.$size.$who"
  echo "$rss" >>"$work/rss.$size.$who"
}

floor_script >"$work/floor.sh"
mapfile -t progs < <(programs)
IFS=, read -r -a size_list <<<"$sizes"
for size in "${size_list[@]}"; do
  case $size in sample|[1-9]|[1-9][0-9]|[1-9][0-9][0-9]|[1-9][0-9][0-9][0-9]|[1-9][0-9][0-9][0-9][0-9]) ;;
    *) is_payload "$size" || fail "size '$size' is neither sample, a number of lines (1-99999) nor a size such as 94M" ;; esac
  pkg=$work/pkg-$size medium=$work/medium-$size
  make_package "$size" "$pkg"
  piece=1M
  is_payload "$size" && piece=10M
  tools/mkmedium --no-check --setup "$setup" --piece-size "$piece" "$pkg" "$medium" >/dev/null
  rm -rf "$pkg"
  if [ -n "$before" ]; then
    # The same medium with the other installer, its checksum list made again.
    cp -a "$medium" "$medium-before"
    cp "$before" "$medium-before/setup"
    (cd "$medium-before" && sha256sum $(cut -c67- SHA256SUMS) >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS)
  fi

  # An untimed run of the installer gives the files of the .deb and the texts of the plain
  # script (and warms the caches).
  run_boxed "$work/ref" "$work/time.ref" "$medium/setup"
  read -r rc ns rss <"$work/time.ref"
  [ "$rc" = 0 ] || fail "$size: the installer failed (status $rc)"
  make_deb "$work/ref/upper" "$work/pkg-$size.deb"
  [ "$shell" = 0 ] || write_plain "$size" "$work/ref/upper" "$work/plain-$size.sh"
  rm -rf "$work/ref"

  for rep in $(seq 1 "$reps"); do
    n=${#progs[@]}
    for k in $(seq 0 $((n - 1))); do
      who=${progs[$(( (k + rep - 1) % n ))]}
      run_one "$who" "$size" "$medium"
    done
    compare_trees "$work/box-installer/upper" "$work/box-dpkg/upper" "$size, repetition $rep" dpkg
    [ "$shell" = 0 ] || compare_trees "$work/box-installer/upper" "$work/box-shell/upper" "$size, repetition $rep" "the plain script"
    for who in "${progs[@]}"; do rm -rf "$work/box-$who"; done
  done
  rm -rf "$medium" "$medium-before" "$work/pkg-$size.deb"
done

# ---- Report ----

ms() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

echo "whole runs, ms (min/median); ratios min/median; peak memory of the installer in KiB"
printf '%-7s' size
for who in "${progs[@]}"; do printf ' %17s' "$who"; done
printf ' %11s %11s' "to dpkg" "to tar"
[ "$unsafe" = 0 ] || printf ' %13s %13s' "unsafe/dpkg" "safe/unsafe"
printf ' %9s\n' peak
for size in "${size_list[@]}"; do
  printf '%-7s' "$size"
  declare -A mn=() md=()
  for who in "${progs[@]}"; do
    read -r mn[$who] md[$who] < <(stats <"$work/times.$size.$who")
    printf ' %17s' "$(ms "${mn[$who]}")/$(ms "${md[$who]}")"
  done
  printf ' %11s' "$(ratio "${mn[installer]}" "${mn[dpkg]}")/$(ratio "${md[installer]}" "${md[dpkg]}")"
  printf ' %11s' "$(ratio "${mn[installer]}" "${mn[tar]}")/$(ratio "${md[installer]}" "${md[tar]}")"
  [ "$unsafe" = 0 ] || printf ' %13s' "$(ratio "${mn[installer-unsafe]}" "${mn[dpkg-unsafe]}")/$(ratio "${md[installer-unsafe]}" "${md[dpkg-unsafe]}")"
  [ "$unsafe" = 0 ] || printf ' %13s' "$(ratio "${mn[installer]}" "${mn[installer-unsafe]}")/$(ratio "${md[installer]}" "${md[installer-unsafe]}")"
  printf ' %9s\n' "$(sort -n "$work/rss.$size.installer" | tail -n 1)"
done

# Cost of each further list line above the sample package, (t(N) - t(sample)) / N, and of
# each further MiB above the smallest payload, (t(M) - t(first)) / (M - first): all payloads
# hold 3,000 files, so that difference is the data alone.
further() {
  local base=$1 size=$2 amount=$3
  printf '%-7s' "$size"
  declare -A cmn=() cmd=()
  for who in "${progs[@]}"; do
    read -r a b < <(stats <"$work/times.$size.$who")
    read -r x y < <(stats <"$work/times.$base.$who")
    cmn[$who]=$(awk -v p="$a" -v q="$x" -v n="$amount" 'BEGIN { print (p - q) / n }')
    cmd[$who]=$(awk -v p="$b" -v q="$y" -v n="$amount" 'BEGIN { print (p - q) / n }')
    printf ' %17s' "$(awk -v a="${cmn[$who]}" -v b="${cmd[$who]}" 'BEGIN { printf "%.3f/%.3f", a / 1e6, b / 1e6 }')"
  done
  printf ' %11s' "$(ratio "${cmn[installer]}" "${cmn[dpkg]}")/$(ratio "${cmd[installer]}" "${cmd[dpkg]}")"
  [ "$unsafe" = 0 ] || printf ' %13s' "$(ratio "${cmn[installer-unsafe]}" "${cmn[dpkg-unsafe]}")/$(ratio "${cmd[installer-unsafe]}" "${cmd[dpkg-unsafe]}")"
  printf '\n'
}

echo
echo "each further list line (above sample) or MiB (above the first payload), ms (min/median), ratio to dpkg"
printf '%-7s' size
for who in "${progs[@]}"; do printf ' %17s' "$who"; done
printf ' %11s' "to dpkg"
[ "$unsafe" = 0 ] || printf ' %13s' "unsafe/dpkg"
printf '\n'
first=""
for size in "${size_list[@]}"; do
  if is_payload "$size"; then
    if [ -z "$first" ]; then first=$size; continue; fi
    further "$first" "$size" $(( ${size%M} - ${first%M} ))
  elif [ "$size" != sample ] && printf '%s\n' "${size_list[@]}" | grep -qx sample; then
    further sample "$size" "$size"
  fi
done
