#!/usr/bin/env bash
# tovrin-milter driven by Debian's miltertest (tests/milter_miltertest.lua),
# the test tool that libmilter's maintainers ship: two milters on sockets
# of their own, one with a secret, one whose secret is missing, as nobody
# when run as root (the milter refuses root).
# Usage: miltertest_test.sh PROGRAM_DIR SOURCE_DIR
set -u
programs=$(realpath "$1") src=$(realpath "$2")
dir=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$dir"' EXIT
# shellcheck source=verdicts.sh
source "$src/tests/verdicts.sh"
command -v miltertest >/dev/null || { echo "miltertest is not installed: scripts/ensure-deps check" >&2; exit 1; }

as_runner=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$dir"
  as_runner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
head -c 64 /dev/urandom >"$dir/secret"
chmod 600 "$dir/secret"
[ "$(id -u)" -eq 0 ] && chown nobody "$dir/secret"
for name in milter broken; do
  secret=$dir/secret
  [ "$name" = broken ] && secret=$dir/missing
  "${as_runner[@]}" "$programs/tovrin-milter" --listen="unix:$dir/$name.sock" --bounce-domain=example.org \
    --tag-domain=example.org "$secret" reply &
  pids+=($!)
done

tag=$("${as_runner[@]}" "$programs/tovrin-tagmap" --address=bob@example.org --arrival="$(date +%s)" "$dir/secret" example.org)
good=${tag#bob+}
good=${good%@example.org}
forged=${good%.*}.$(tr a-p b-pa <<<"${good#*.}")
if miltertest -s "$src/tests/milter_miltertest.lua" -D SOCKET="$dir/milter.sock" -D BROKEN="$dir/broken.sock" \
  -D GOOD="$good" -D FORGED="$forged" >"$dir/out" 2>&1; then
  sed "s/^/  /" "$dir/out"
  pass "miltertest"
else
  cat "$dir/out"
  fail "miltertest"
fi
finish
