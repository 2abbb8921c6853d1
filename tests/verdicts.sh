# Counting for the shell tests and the check scripts, sourced by each:
#   verdict NAME GOT WANTED   counts a pass when GOT is WANTED, else a failure
#   holds NAME GOT            the same, with WANTED yes
#   pass TEXT / fail TEXT     count one, for checks of their own shape
#   finish                    prints "N passed, M failed"; false when any failed
#   skip REASON               prints "skipped: REASON" and ends the test with 77,
#                             which ctest reports as skipped
#   need COMMAND...           skips unless each COMMAND is installed
# A pass prints "  TEXT", unless quiet=yes; a failure always prints
# "FAILED: TEXT". Reads quiet; sets passed and failed.
passed=0 failed=0
pass() {
  passed=$((passed + 1))
  [ "${quiet:-}" = yes ] || printf '  %s\n' "$*"
}
fail() {
  failed=$((failed + 1))
  printf 'FAILED: %s\n' "$*"
}
verdict() {
  if [ "$2" = "$3" ]; then pass "$1: $2"; else fail "$1: $2, wanted $3"; fi
}
holds() { verdict "$1" "$2" yes; }
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
skip() {
  echo "skipped: $*"
  exit 77
}
need() {
  local command
  for command; do
    command -v "$command" >/dev/null 2>&1 ||
      skip "$command is not installed (scripts/ensure-deps check installs what the tests use)"
  done
}
