#!/usr/bin/env bash
# Benchmark: the Ansible role of deploy/ansible on fleets of 10 and of 50 hosts (forks equal to
# the hosts), each play of the fleet scenarios timed: a fresh installation, the same play
# again, two upgrades (the second with one host's medium damaged), removal and removal again.
# Runs as root; Ansible runs only inside the sandbox (see tests/fleet/fleet-run).
#   bash bench/fleet.sh [SETUP] [HOSTS...]   (default: build/release/setup, 10 50)
set -euo pipefail
cd "$(dirname "$0")/.."
setup=${1:-build/release/setup}
[ $# -gt 0 ] && shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 50)
[ -x "$setup" ] || { echo "no installer at $setup: build the release tree first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "the sandbox needs root" >&2; exit 1; }

debs=$PWD/build/release/cache/ansible
tests/fleet/fleet-run fetch "$debs"

work=$(mktemp -d "${TMPDIR:-/tmp}/opzz-bench-fleet.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
media=()
for v in 4.30.26 4.30.27 4.31.0; do
  cp -a samples/pkg "$work/pkg-$v"
  sed -i "s|s/@VERSION@/4.30.26/|s/@VERSION@/$v/|" "$work/pkg-$v/pkg.list"
  tools/mkmedium --setup "$setup" --package-version "$v" "$work/pkg-$v" "$work/medium-$v" >/dev/null
  media+=("$work/medium-$v")
done

plays=(1-install 2-again 3-latest 4-damaged 5-absent 6-absent-again)
declare -A seconds
for n in "${sizes[@]}"; do
  box=$work/box-$n
  start=$(date +%s.%N)
  tests/support/sandbox-run --net --tmpfs /fleet:4g "$box" -- \
    "$PWD/tests/fleet/fleet-run" scenarios all "$debs" "$n" /out "${media[@]}" >"$work/run-$n.log" 2>&1 ||
    { cat "$work/run-$n.log" >&2; exit 1; }
  end=$(date +%s.%N)
  seconds[$n,all]=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }')
  for p in "${plays[@]}"; do
    seconds[$n,$p]=$(cat "$box/upper/out/$p.seconds")
    [ "$(cat "$box/upper/out/$p.rc")" = "$([ "$p" = 4-damaged ] && echo 2 || echo 0)" ] ||
      { echo "play $p on $n hosts ended with status $(cat "$box/upper/out/$p.rc"):" >&2;
        tail -n 30 "$box/upper/out/$p.out" >&2; exit 1; }
  done
  rm -rf "$box"
done

printf '%-16s' "seconds"; for n in "${sizes[@]}"; do printf '%12s' "$n hosts"; done; echo
for p in "${plays[@]}" all; do
  printf '%-16s' "$p"
  for n in "${sizes[@]}"; do printf '%12s' "${seconds[$n,$p]}"; done
  echo
done
if [ ${#sizes[@]} -ge 2 ]; then
  a=${sizes[0]} b=${sizes[-1]}
  echo "ratio $b/$a hosts (whole run): $(awk -v x="${seconds[$a,all]}" -v y="${seconds[$b,all]}" 'BEGIN { printf "%.2f", y / x }')"
fi
