#!/usr/bin/env bash
# Reads the ELF headers and symbols of the installed programs: each is a
# static PIE that loads nothing (no interpreter, no needed library), with
# full RELRO, a stack that is not executable and the stack protector; it
# contains no allocator at all and runs no global constructors.
# Usage: elf_test.sh PROGRAM...
set -u
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=verdicts.sh
source "$(dirname "$0")/verdicts.sh"
quiet=yes
has() { grep -qE -- "$1" && echo yes || echo no; }
lacks() { grep -qE -- "$1" && echo no || echo yes; }

for program in "$@"; do
  name=$(basename "$program")
  header=$(readelf -hW "$program")
  segments=$(readelf -lW "$program")
  dynamic=$(readelf -dW "$program")
  symbols=$(nm "$program")
  holds "$name is position-independent (type DYN)" "$(has 'Type: +DYN' <<<"$header")"
  holds "$name asks for no program interpreter" "$(lacks 'INTERP' <<<"$segments")"
  holds "$name needs no shared library" "$(lacks '\(NEEDED\)' <<<"$dynamic")"
  holds "$name has a RELRO segment" "$(has 'GNU_RELRO' <<<"$segments")"
  holds "$name binds every symbol at start (full RELRO)" "$(has 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic")"
  holds "$name has a stack that is not executable" "$(has 'GNU_STACK +(0x0+ +){5}RW ' <<<"$segments")"
  holds "$name has the stack protector" "$(has ' __stack_chk_fail$' <<<"$symbols")"
  holds "$name contains no allocator" "$(lacks ' (malloc|calloc|realloc|free|__libc_malloc)$' <<<"$symbols")"
  holds "$name runs no global constructors or destructors" "$(lacks '_GLOBAL__sub_[ID]_' <<<"$symbols")"
  holds "$name carries no C++ library" "$(lacks ' _ZSt| __cxa_| __gxx_' <<<"$symbols")"
  strip -o "$scratch/$name" "$program"
  echo "$name: $(wc -c <"$program") bytes, $(wc -c <"$scratch/$name") stripped"
done
finish
