#!/usr/bin/env bash
# Benchmark: one installation of a large generated package (about 100 MB in a few thousand
# files, a package list of several hundred lines) by the real installer, against a plain
# shell script doing the same copies, join, unpack and commands. Both run as root in their
# own sandbox; the result is the ratio of the wall-clock times.
#   bash bench/install_vs_shell.sh [SETUP]     (default: build/release/setup)
set -euo pipefail
cd "$(dirname "$0")/.."
setup=${1:-build/release/setup}
[ -x "$setup" ] || { echo "no installer at $setup: build the release tree first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "the sandbox needs root" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/opzz-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
pkg=$work/pkg
cp -a samples/pkg "$pkg"
# 3000 files of 32 KiB in 30 directories; random data, so compression does not shrink it.
for d in $(seq -w 1 30); do
  mkdir -p "$pkg/data/d$d"
  for f in $(seq -w 1 100); do
    head -c 32768 /dev/urandom >"$pkg/data/d$d/f$f"
  done
done
{
  cat samples/pkg/pkg.list
  echo "dir data"
  for d in $(seq -w 1 30); do
    for f in $(seq 1 10); do
      echo "s data/d$d/f$(printf %03d "$f") mode 640"
    done
    echo "c data/d$d/f100 mode 600 name copy$d"
  done
} >"$pkg/pkg.list"
echo "package: $(du -sh "$pkg" | cut -f1), $(wc -l <"$pkg/pkg.list") list lines"
tools/mkmedium --setup "$setup" --piece-size 10M "$pkg" "$work/medium" >/dev/null

# The same work as a plain script: copies, join, unpack, and one command per list action.
cat >"$work/plain.sh" <<'PLAIN'
#!/bin/sh
set -e
m=$1; w=/tmp/OrvanInstall; p=/usr/Orvan/opzz
rm -rf "$w"; mkdir "$w"
for f in $(sed '/^end_of_list$/q' "$m/disks"); do [ "$f" = end_of_list ] || cp -p "$m/$f" "$w"; done
cd "$w"; cat pkg_tar.* >Linuxi386Opzz.tar.Z; gzip -dfv Linuxi386Opzz.tar.Z 2>/dev/null
tar xfp Linuxi386Opzz.tar; rm -f Linuxi386Opzz.tar
mkdir -p "$p" /var/spool/Orvan/opzz/__opa_download__
while read -r dir arg rest; do
  case $dir in
    c) cp -p "$w/pkg/$arg" "$p"
       case $rest in mode*name*) set -- $rest; chmod "$2" "$p/$arg"; mv -f "$p/$arg" "$p/$4" ;; esac ;;
    dir) cp -pr "$w/pkg/$arg" "$p" ;;
    s) chmod 640 "$p/$arg" ;;
    *) ;;
  esac
done <"$w/pkg/pkg.list"
cd /; rm -rf "$w"
PLAIN
chmod 755 "$work/plain.sh"

now() { date +%s.%N; }
t0=$(now)
tests/support/sandbox-run "$work/box1" -- "$work/medium/setup" </dev/null >/dev/null
t1=$(now)
tests/support/sandbox-run "$work/box2" -- "$work/plain.sh" "$work/medium" </dev/null >/dev/null 2>&1
t2=$(now)
awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
  s = b - a; p = c - b;
  printf "installer %.2f s, plain script %.2f s, ratio %.2f\n", s, p, s / p }'
