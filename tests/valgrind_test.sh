#!/usr/bin/env bash
# Runs the dynamically linked twins of the programs under valgrind on their
# success and failure paths: no allocation and no memory error, ever.
# Usage: valgrind_test.sh TWIN_DIR NAME:ROLE...  (the twins are TWIN_DIR/NAME-dynamic;
# ROLE is creator or checker, as tools/programs says)
set -u
twins=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# shellcheck source=verdicts.sh
source "$(dirname "$0")/verdicts.sh"
need valgrind
(umask 077 && printf 'a secret, long enough\n' >"$dir/secret")
cp "$dir/secret" "$dir/secret.old"
export SENDER=a@example.org
# The tag the checkers judge, from the creator among them.
for twin; do
  [ "${twin#*:}" = creator ] && tag=$("$twins/${twin%%:*}-dynamic" 600 '' "$dir/secret" '')
done
[ -n "${tag:-}" ] || { echo "valgrind_test: no creator among $*" >&2; exit 1; }

expect_clean() {
  local name=$1 want_status=$2
  shift 2
  valgrind --error-exitcode=99 --log-file="$dir/log" "$@" >/dev/null 2>&1
  local status=$?
  if [ "$status" -eq "$want_status" ] && grep -q 'total heap usage: 0 allocs' "$dir/log" &&
    grep -q 'ERROR SUMMARY: 0 errors' "$dir/log"; then
    pass "$name: status $status, no allocation, no error"
  else
    fail "$name (status $status, wanted $want_status)"
    grep -E 'heap usage|ERROR SUMMARY|Invalid|uninitialised' "$dir/log"
  fi
}

# A checker's paths: good, refused, no secret, no SENDER.
expect_checker_clean() {
  local name=$1 program=$2
  expect_clean "$name accepts" 0 "$program" "$dir/secret" "$tag"
  expect_clean "$name refuses" 100 "$program" "$dir/secret" "${tag%?}x"
  expect_clean "$name cannot read its secret" 111 "$program" "$dir/missing" "$tag"
  SENDER= expect_clean "$name for the null sender" 100 "$program" "$dir/secret" "$tag"
}

for twin; do
  name=${twin%%:*}
  program=$twins/$name-dynamic
  case ${twin#*:} in
    creator)
      expect_clean "$name succeeds" 0 "$program" 600 reply- "$dir/secret" @example.org
      expect_clean "$name cannot read its secret" 111 "$program" 600 reply- "$dir/missing" @example.org
      unset SENDER
      expect_clean "$name without SENDER" 100 "$program" 600 reply- "$dir/secret" @x
      export SENDER=a@example.org
      ;;
    checker)
      expect_checker_clean "$name" "$program"
      ;;
    *)
      fail "$name: no valgrind cases for the role ${twin#*:}"
      ;;
  esac
done
finish
