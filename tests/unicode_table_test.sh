#!/usr/bin/env bash
# The tables made from the Unicode Character Database that Debian's
# unicode-data installs are what their scripts make from it: the
# characters a log line shows (support/log_shown.cc, scripts/unicode-table)
# and the characters beyond ASCII that fold to ASCII
# (address/fold_table.cc, scripts/unicode-folding). A newer Unicode there
# shows as a difference, to be made again on purpose.
# Usage: unicode_table_test.sh SOURCE_DIR
set -u
src=$1
# shellcheck source=verdicts.sh
source "$src/tests/verdicts.sh"
need python3
[ -r /usr/share/unicode/UnicodeData.txt ] && [ -r /usr/share/unicode/CaseFolding.txt ] ||
  skip "unicode-data is not installed (scripts/ensure-deps check installs it)"
verdict "support/log_shown.cc as scripts/unicode-table makes it from /usr/share/unicode" \
  "$("$src/scripts/unicode-table" | cmp -s - "$src/support/log_shown.cc" && echo same)" same
verdict "address/fold_table.cc as scripts/unicode-folding makes it from /usr/share/unicode" \
  "$("$src/scripts/unicode-folding" | cmp -s - "$src/address/fold_table.cc" && echo same)" same
finish
