#!/usr/bin/env bash
# Benchmark: the Ansible role of deploy/ansible on fleets of 10, 50 and 200 hosts (forks equal
# to the hosts), beside Ansible's own floor on the same hosts: a play of one ping task. Each
# size runs in a sandbox of its own (see tests/fleet/fleet-run, kind "bench"): a fresh
# installation, then ROUNDS rounds of the ping play and the same installing play again,
# which changes nothing. Printed per size: the seconds of the installation and the medians
# of the rounds, the controller's seconds per host, and the second run against the ping
# floor (goal: within 2x at 50 and 200 hosts).
# Runs as root; Ansible runs only inside the sandbox.
#   bash bench/fleet.sh [--rounds N] [SETUP] [HOSTS...]   (default: 3, build/release/setup, 10 50 200)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=3
if [ "${1:-}" = --rounds ]; then rounds=$2; shift 2; fi
setup=${1:-build/release/setup}
[ $# -gt 0 ] && shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 50 200)
[ -x "$setup" ] || { echo "no installer at $setup: build the release tree first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "the sandbox needs root" >&2; exit 1; }

debs=$PWD/build/release/cache/ansible
tests/fleet/fleet-run fetch "$debs"

work=$(mktemp -d "${TMPDIR:-/tmp}/opzz-bench-fleet.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
tools/mkmedium --setup "$setup" --package-version 4.30.26 samples/pkg "$work/medium" >/dev/null
chmod -R a+rX "$work/medium"

median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A seconds
for n in "${sizes[@]}"; do
  box=$work/box-$n
  tests/support/sandbox-run --net --tmpfs /fleet:4g --env BENCH_ROUNDS="$rounds" "$box" -- \
    "$PWD/tests/fleet/fleet-run" scenarios bench "$debs" "$n" /out "$work/medium" "$work/medium" "$work/medium" \
    >"$work/run-$n.log" 2>&1 || { cat "$work/run-$n.log" >&2; exit 1; }
  out=$box/upper/out
  for f in "$out"/*.rc; do
    [ "$(cat "$f")" = 0 ] ||
      { echo "play $(basename "$f" .rc) on $n hosts ended with status $(cat "$f"):" >&2;
        tail -n 30 "${f%.rc}.out" >&2; exit 1; }
  done
  seconds[$n,install]=$(cat "$out/1-install.seconds")
  seconds[$n,ping]=$(cat "$out"/p-ping-*.seconds | tr '\n' ' ' | median)
  seconds[$n,again]=$(cat "$out"/2-again-*.seconds | tr '\n' ' ' | median)
  rm -rf "$box"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "seconds (ping and again: medians of $rounds rounds, each a ping play then the role's second run)"
printf '%-8s %8s %9s %9s %13s %13s %11s\n' hosts ping install again install/host again/host again/ping
for n in "${sizes[@]}"; do
  ping=${seconds[$n,ping]} install=${seconds[$n,install]} again=${seconds[$n,again]}
  printf '%-8s %8s %9s %9s %13s %13s %11s\n' "$n" "$ping" "$install" "$again" \
    "$(ratio "$install" "$n")" "$(ratio "$again" "$n")" "$(ratio "$again" "$ping")"
done
echo "goal: again/ping within 2 at 50 and 200 hosts"
