#!/usr/bin/env bash
# The table of characters a log line shows, support/log_shown.cc, is what
# scripts/unicode-table makes from the Unicode Character Database that
# Debian's unicode-data installs: a newer Unicode there shows as a
# difference, to be made again on purpose.
# Usage: unicode_table_test.sh SOURCE_DIR
set -u
src=$1
# shellcheck source=verdicts.sh
source "$src/tests/verdicts.sh"
need python3
[ -r /usr/share/unicode/UnicodeData.txt ] ||
  skip "unicode-data is not installed (scripts/ensure-deps check installs it)"
verdict "support/log_shown.cc as scripts/unicode-table makes it from /usr/share/unicode" \
  "$("$src/scripts/unicode-table" | cmp -s - "$src/support/log_shown.cc" && echo same)" same
finish
