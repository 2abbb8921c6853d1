#!/usr/bin/env bash
# Every manual page passes mandoc's checker without a warning: no macro
# misused, no broken table or list, nothing a reader's man would mangle.
# Usage: man_lint_test.sh SOURCE_DIR
set -u
src=$1
# shellcheck source=verdicts.sh
source "$src/tests/verdicts.sh"
need mandoc
for page in "$src"/man/*.[0-9]; do
  said=$(mandoc -T lint -W warning "$page" 2>&1)
  verdict "mandoc on ${page##*/}" "${said:-clean}" clean
done
finish
