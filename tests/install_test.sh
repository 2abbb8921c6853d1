#!/usr/bin/env bash
# make install and make uninstall into a scratch prefix, as a user installs
# from the clone: every installed file names tovrin's paths under that
# prefix (or /etc/tovrin), the installed programs make and check a tag, and
# uninstalling leaves nothing of tovrin's.
# Usage: install_test.sh SOURCE_DIR [LIBC]
set -uo pipefail
src=$1 libc=${2:-musl}
# shellcheck source=verdicts.sh
source "$(dirname "$0")/verdicts.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
build=$scratch/build
run_make() {
  make -C "$src" "$1" PREFIX="$prefix" INSTALL_BUILD="$build" \
    CMAKE_ARGS="-DTOVRIN_LIBC=$libc" >"$scratch/make.log" 2>&1 || {
    cat "$scratch/make.log"
    fail "make $1"
  }
}

run_make install
verdict "programs installed" "$(ls "$prefix/bin" | tr '\n' ' ')" \
  "$("$src/scripts/programs" | sort | tr '\n' ' ')"
verdict "every file under the prefix" "$(grep -cv "^$prefix/" "$build/install_manifest.txt")" 0

# Absolute paths that name tovrin, in every installed file, pages unpacked.
tovrin_paths() {
  local file
  find "$prefix" -type f | while read -r file; do
    case "$file" in *.gz) zcat "$file" ;; *) cat "$file" ;; esac |
      grep -aoE '/(usr|opt|srv|var|home|bin|sbin|lib|tmp|etc)/[A-Za-z0-9._+~/\\-]*tovrin[A-Za-z0-9._+~/\\-]*' |
      sed "s|^|${file#"$prefix/"}: |"
  done | sort -u
}
tovrin_paths >"$scratch/paths"
# /etc is the administrator's, under every prefix: /etc/tovrin/secret.
# The milter's socket lies in Postfix's queue directory, whatever the prefix.
foreign=$(grep -v -e ": $prefix/" -e ': /etc/' -e ': /var/spool/postfix/' "$scratch/paths")
verdict "tovrin paths outside the prefix" "${foreign:-none}" none
verdict "... where the pages, the units and the lines name the prefix" \
  "$(grep -c -e "^share/man/man8/tovrin-policy.8.gz: $prefix/bin/tovrin" \
    -e "^lib/systemd/system/tovrin-policy.service: $prefix/bin/tovrin-policy" \
    -e "^share/doc/tovrin/examples/postfix/master.cf: $prefix/bin/tovrin-policy" \
    -e "^share/doc/tovrin/examples/exim4/localmacros: $prefix/share/tovrin/exim4-rcpt.acl" \
    -e "^share/tovrin/tovrin.procmailrc: $prefix/bin/tovrin-check" "$scratch/paths")" 5

# A round trip with the installed programs.
export SENDER=alice@example.org
secret=$scratch/secret
"$prefix/bin/tovrin-secret-replace" "$secret"
verdict "a secret made" "$(stat -c %s "$secret")" 64
tag=$("$prefix/bin/tovrin-create" 3600 "" "$secret" "")
"$prefix/bin/tovrin-check" "$secret" "$tag"
verdict "the tag checks" $? 0
"$prefix/bin/tovrin-check-rotating" "$secret" "$tag"
verdict "... with tovrin-check-rotating too" $? 0
SENDER=bob@example.org "$prefix/bin/tovrin-check" "$secret" "$tag" 2>/dev/null
verdict "... and not for another sender" $? 100

run_make uninstall
verdict "files left after uninstalling" "$(find "$prefix" ! -type d | wc -l)" 0
verdict "tovrin folders left" "$(find "$prefix" -name '*tovrin*' | wc -l)" 0
finish
