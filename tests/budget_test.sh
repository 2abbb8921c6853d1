#!/usr/bin/env bash
# The installed programs within their budgets: at most 80,000 instructions
# for a good check (callgrind counts instructions, not time, so the figure
# repeats), 160,000 for a tag that only secret.new accepts, 240,000 for
# one that only secret.old accepts or that all three key files refuse,
# and at most 40 KiB for each program once stripped. Each further key file
# read costs one stretching of its key. Prints every figure beside a static
# musl program that does nothing.
# Usage: budget_test.sh DO_NOTHING_MUSL PROGRAM_DIR
set -u
nothing=$1 create=$2/tovrin-create check=$2/tovrin-check rotating=$2/tovrin-check-rotating
# shellcheck source=verdicts.sh
source "$(dirname "$0")/verdicts.sh"
need valgrind
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
(umask 077 && for f in secret secret.new secret.old; do head -c 64 /dev/urandom >"$dir/$f"; done)
export SENDER=alice@example.org
tag=$("$create" 86400 '' "$dir/secret" '')
new_tag=$("$create" 86400 '' "$dir/secret.new" '')
old_tag=$("$create" 86400 '' "$dir/secret.old" '')

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *//p'
}
within() {
  local what=$1 figure=$2 limit=$3 line
  line=$(printf '%-46s %8s (at most %s)' "$what" "$figure" "$limit")
  if [ -n "$figure" ] && [ "$figure" -le "$limit" ]; then pass "$line"; else fail "$line"; fi
}
printf '  %-46s %8s\n' "instructions: do-nothing (musl)" "$(instructions "$nothing")"
within "instructions: good check" "$(instructions "$check" "$dir/secret" "$tag")" 80000
within "instructions: refused check" "$(instructions "$check" "$dir/secret" "${tag%?}x")" 80000
within "instructions: create" "$(instructions "$create" 86400 reply- "$dir/secret" @x)" 80000
within "instructions: rotating, good by secret" "$(instructions "$rotating" "$dir/secret" "$tag")" 80000
within "instructions: rotating, good by secret.new" \
  "$(instructions "$rotating" "$dir/secret" "$new_tag")" 160000
within "instructions: rotating, good by secret.old" \
  "$(instructions "$rotating" "$dir/secret" "$old_tag")" 240000
within "instructions: rotating, refused by all three" \
  "$(instructions "$rotating" "$dir/secret" "${tag%?}x")" 240000
for program in "$create" "$check" "$rotating"; do
  strip -o "$dir/stripped" "$program"
  within "bytes stripped: $(basename "$program")" "$(wc -c <"$dir/stripped")" 40960
done
finish
