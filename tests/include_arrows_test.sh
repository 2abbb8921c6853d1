#!/usr/bin/env bash
# The rooms of the product use only the rooms below them:
#   tools (the mains) -> policy, milter, tagmap (the protocols) -> gate (the rules)
#   -> keys (the key files), address -> tags (the tag, bounce tags, the
#   clock) -> cookie -> support
# Every #include "ROOM/..." of product code (tests, fuzzers and benchmarks
# aside) is held to that order; keys and address stand side by side and
# use neither each other nor anything of a protocol, nor do the
# protocols use each other. A copy of the tree with one arrow planted
# backwards must fail, so that the check itself is shown to bite.
# Usage: include_arrows_test.sh SOURCE_DIR
set -u
src=$1
# shellcheck source=verdicts.sh
source "$(dirname "$0")/verdicts.sh"

rank() {
  case $1 in
    support) echo 0 ;; cookie) echo 1 ;; tags) echo 2 ;; keys | address) echo 3 ;; gate) echo 4 ;;
    policy | milter | tagmap) echo 5 ;; tools) echo 6 ;; *) echo - ;;
  esac
}
rooms="support cookie tags keys address gate policy milter tagmap tools"

# Prints "FILE: ROOM -> ROOM" for each arrow that runs the wrong way.
wrong_arrows() {
  local tree=$1 room file included
  for room in $rooms; do
    for file in "$tree/$room"/*.h "$tree/$room"/*.cc; do
      [ -e "$file" ] || continue
      case $file in *_test.cc | *_fuzzer.cc) continue ;; esac
      sed -n 's/^#include "\([a-z]*\)\/.*"/\1/p' "$file" | while read -r included; do
        [ "$included" = "$room" ] && continue
        if [ "$(rank "$included")" = - ] || [ "$(rank "$included")" -ge "$(rank "$room")" ]; then
          echo "${file#"$tree"/}: $room -> $included"
        fi
      done
    done
  done
}

wrong=$(wrong_arrows "$src")
verdict "arrows that run back up in the tree" "${wrong:-none}" none

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for room in $rooms; do cp -r "$src/$room" "$scratch/"; done
sed -i '1i #include "gate/gate.h"' "$scratch/keys/judge.h"
sed -i '1i #include "keys/verdict.h"' "$scratch/tags/tag.h"
verdict "planted arrows from keys to gate and from tags to keys are found" "$(wrong_arrows "$scratch" | tr '\n' ' ')" \
  "tags/tag.h: tags -> keys keys/judge.h: keys -> gate "
finish
