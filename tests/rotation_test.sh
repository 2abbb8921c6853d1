#!/usr/bin/env bash
# Replacing the secret with tovrin-secret-replace and checking through
# tovrin-check-rotating: the new secret first, secret.old only after a
# refusal. Retiring the old key, a leaked key, a secret.old that is a
# directory or a link, names beginning with "-", two replacements at once,
# a held lock, a reader during 100 replacements; with full-disk, a full
# disk.
# Usage: rotation_test.sh PROGRAM_DIR [full-disk]
set -u
programs=$(realpath "$1")
create=$programs/tovrin-create check=$programs/tovrin-check rotating=$programs/tovrin-check-rotating
replace=$programs/tovrin-secret-replace
dir=$(mktemp -d)
trap 'umount "$dir/full" 2>/dev/null; rm -rf "$dir"' EXIT
mkdir "$dir/etc"
secret=$dir/etc/secret
export SENDER=alice@example.org
ten_years=315360000

# shellcheck source=verdicts.sh
source "$(dirname "$0")/verdicts.sh"
status() { "$@" >/dev/null 2>&1 && echo 0 || echo $?; }
# Names, kinds and contents of everything in a folder, to show that a run
# changed nothing.
snapshot() { (cd "$1" && find . -printf '%p %y %l %s %m\n' | sort && find . -type f -exec cksum {} + | sort); }

# With full-disk, only this: on a full disk the replacement fails and
# leaves the secret as it was; a plain redirection, which the replacement
# avoids, leaves an empty file, which the programs refuse as a temporary
# failure. It needs a small tmpfs, which only root may mount.
if [ "${2:-}" = full-disk ]; then
  mkdir "$dir/full"
  mount -t tmpfs -o size=16k,mode=0755 tmpfs "$dir/full" 2>/dev/null || skip "needs root to mount a small tmpfs"
  "$replace" "$dir/full/secret"
  cp "$dir/full/secret" "$dir/before"
  tag=$("$create" 3600 '' "$dir/full/secret" '')
  dd if=/dev/zero of="$dir/full/filler" bs=4k 2>/dev/null
  verdict "replacement on a full disk" "$(status "$replace" "$dir/full/secret")" 111
  verdict "... says why in one line" "$("$replace" "$dir/full/secret" 2>&1 >/dev/null | wc -l)" 1
  verdict "... leaves the secret as it was" "$(cmp -s "$dir/before" "$dir/full/secret" && echo same)" same
  verdict "... and tags still check" "$(status "$rotating" "$dir/full/secret" "$tag")" 0
  head -c 64 /dev/urandom >"$dir/full/plain" 2>/dev/null
  verdict "a plain redirection on a full disk leaves" "$(wc -c <"$dir/full/plain") bytes" "0 bytes"
  verdict "... which the checker refuses as temporary" \
    "$("$check" "$dir/full/plain" "$tag" 2>&1) ($?)" "tovrin-check: fatal: secret is empty (111)"
  umount "$dir/full"
  finish
  exit
fi


"$replace" "$secret"
verdict "first secret: size, mode, no secret.old" \
  "$(stat -c '%s %a' "$secret") $([ -e "$secret.old" ] && echo old || echo no-old)" "64 600 no-old"
chmod 640 "$secret"
cp "$secret" "$dir/first"
old_tag=$("$create" 3600 '' "$secret" '')
"$replace" "$secret"
verdict "replaced: mode kept, old kept by link" \
  "$(stat -c '%s %a' "$secret") $(cmp -s "$dir/first" "$secret.old" && echo kept) $(cmp -s "$secret" "$secret.old" && echo same || echo new)" \
  "64 640 kept new"
new_tag=$("$create" 3600 '' "$secret" '')

verdict "old tag through the rotation" "$(status "$rotating" "$secret" "$old_tag")" 0
verdict "old tag against the new secret alone" "$(status "$check" "$secret" "$old_tag")" 100
verdict "new tag through the rotation" "$(status "$rotating" "$secret" "$new_tag")" 0
verdict "forged tag through the rotation" "$(status "$rotating" "$secret" "${new_tag%?}x")" 100
verdict "refusal is one line of its own" "$("$rotating" "$secret" "${new_tag%?}x" 2>&1 >/dev/null)" \
  "tovrin-check-rotating: fatal: cookie doesn't check out"
verdict "... and standard output says why" "$("$rotating" "$secret" "${new_tag%?}x" 2>/dev/null)" forged
verdict "standard output says which key accepted a tag" "$("$rotating" "$secret" "$old_tag")" \
  "good key=secret.old form=given"
mv "$secret" "$dir/away"
verdict "missing secret does not fall back to secret.old" \
  "$("$rotating" "$secret" "$old_tag" 2>&1 >/dev/null) ($?)" \
  "tovrin-check-rotating: fatal: unable to read secret: file does not exist (111)"
mv "$dir/away" "$secret"

# A retired key works until --retire, however long its tags were made to
# last; a leaked key, the current one, takes two replacements to push out.
old_decade=$("$create" $ten_years '' "$secret.old" '')
verdict "ten-year tag of secret.old before --retire" "$(status "$rotating" "$secret" "$old_decade")" 0
"$replace" --retire "$secret"
verdict "... after --retire" "$(status "$rotating" "$secret" "$old_decade")" 100
verdict "--retire removed secret.old only" "$(ls -A "$dir/etc" | tr '\n' ' ')" "secret secret.lock "
verdict "--retire again, with nothing to retire" "$("$replace" --retire "$secret") ($?)" \
  "tovrin-secret-replace: nothing to retire: there is no $secret.old (0)"
leaked=$("$create" $ten_years '' "$secret" '')
"$replace" "$secret"
verdict "leaked key's ten-year tag after one replacement" "$(status "$rotating" "$secret" "$leaked")" 0
"$replace" "$secret"
verdict "... after two replacements" "$(status "$rotating" "$secret" "$leaked")" 100
"$replace" --retire "$secret"

# A secret or secret.old that is a directory or a symbolic link stops the
# script before it changes anything: no key is moved into a directory that
# someone else chose.
mkdir "$dir/victim"
for kind in "secret.old directory" "secret.old link-to-directory" "secret directory" \
  "secret link-to-file" "secret.old link-to-file"; do
  set -- $kind
  name=$1 what=$2
  work=$dir/work
  rm -rf "$work" && mkdir "$work"
  [ "$name" = secret.old ] && "$replace" "$work/secret"
  case $what in
    directory) mkdir "$work/$name" ;;
    link-to-directory) ln -s "$dir/victim" "$work/$name" ;;
    link-to-file) cp "$dir/first" "$dir/target" && ln -s "$dir/target" "$work/$name" ;;
  esac
  before=$(snapshot "$dir")
  for mode in replace retire; do
    args=("$work/secret")
    [ $mode = retire ] && args=(--retire "$work/secret")
    verdict "$name a $what: $mode" "$(status "$replace" "${args[@]}")" 111
    verdict "$name a $what: $mode changed nothing" "$(snapshot "$dir" | cmp -s - <(echo "$before") && echo nothing)" nothing
  done
done
verdict "the directory a link named is empty" "$(ls -A "$dir/victim")" ""

# A directory whose ACL lets a named user or group write, or that carries
# a default ACL, counts as one group or others may write: on the way to the
# secret, or the secret's own, nothing is made there.
if command -v setfacl >/dev/null; then
  while IFS='|' read -r entry where; do
    rm -rf "$dir/acl"
    mkdir -p "$dir/acl/inner"
    setfacl -m "$entry" "$dir/$where"
    verdict "an ACL $entry on $where" \
      "$("$replace" "$dir/acl/inner/secret" 2>&1) ($?) $(ls -A "$dir/acl/inner" | wc -l)" \
      "tovrin-secret-replace: fatal: $dir/$where is writable by group or others; only root and the secret's owner may write there (111) 0"
  done <<'ACLS'
u:12345:rwx|acl/inner
g:12345:rwx|acl/inner
d:u:12345:r|acl/inner
u:12345:rwx|acl
ACLS
  rm -rf "$dir/acl"
  mkdir -p "$dir/acl"
  setfacl -m u:12345:r-x "$dir/acl"
  verdict "an ACL that lets a named user read, not write: replaced" "$(status "$replace" "$dir/acl/secret")" 0
else
  echo "skipped: setfacl is not installed (scripts/ensure-deps check installs it)"
fi

# The command line, as a new user tries it: help changes nothing, a word
# beginning with "-" before "--" is a usage error, a name beginning with
# "-" comes after "--" or as ./-x, and every failure is one line.
usage="usage: tovrin-secret-replace [--stage|--promote|--retire|--status] [--from=FILE] [--group=GID] [--mode=MODE] [--] secret"
mkdir "$dir/dash"
cd "$dir/dash" || exit 1
while IFS='|' read -r words want; do
  # shellcheck disable=SC2086
  got=$("$replace" $words 2>"$dir/err")
  rc=$?
  verdict "tovrin-secret-replace $words" "$got$(cat "$dir/err") ($rc) $(LC_ALL=C ls -A | tr '\n' ' ')" "$want"
done <<CASES
--help|$usage (0) 
-h|$usage (0) 
|tovrin-secret-replace: fatal: $usage (100) 
-k|tovrin-secret-replace: fatal: $usage (100) 
--retire|tovrin-secret-replace: fatal: $usage (100) 
--retire --force s|tovrin-secret-replace: fatal: $usage (100) 
s s|tovrin-secret-replace: fatal: $usage (100) 
--stage --promote s|tovrin-secret-replace: fatal: $usage (100) 
--retire --retire s|tovrin-secret-replace: fatal: $usage (100) 
--from=k --retire s|tovrin-secret-replace: fatal: $usage (100) 
--status --from=k s|tovrin-secret-replace: fatal: $usage (100) 
--from= s|tovrin-secret-replace: fatal: $usage (100) 
--from=k --from=k s|tovrin-secret-replace: fatal: $usage (100) 
--mode=644 s|tovrin-secret-replace: fatal: $usage (100) 
--mode=660 s|tovrin-secret-replace: fatal: $usage (100) 
--mode=4640 s|tovrin-secret-replace: fatal: $usage (100) 
--group=tovrin s|tovrin-secret-replace: fatal: $usage (100) 
--mode=640 --retire s|tovrin-secret-replace: fatal: $usage (100) 
--stage mistyped|tovrin-secret-replace: fatal: there is no secret mistyped; nothing was staged (111) 
--retire mistyped|tovrin-secret-replace: fatal: there is no secret mistyped; nothing was retired (111) 
-- -k| (0) -k -k.lock 
./-x| (0) -k -k.lock -x -x.lock 
-- --help| (0) --help --help.lock -k -k.lock -x -x.lock 
--retire -- -k|tovrin-secret-replace: nothing to retire: there is no -k.old (0) --help --help.lock -k -k.lock -x -x.lock 
CASES
cd "$dir" || exit 1

# Two replacements at once take turns: the second keeps what the first
# installed as secret.old, and nothing else is left in the folder.
rounds=${TOVRIN_REPLACE_ROUNDS:-500}
race=$dir/race
mkdir "$race"
"$replace" "$race/secret"
bad=0 both_done=0
for ((i = 0; i < rounds; i++)); do
  before=$(cksum <"$race/secret")
  "$replace" "$race/secret" & first=$!
  "$replace" "$race/secret" & second=$!
  wait $first && wait $second && both_done=$((both_done + 1))
  after_old=$(cksum <"$race/secret.old") after=$(cksum <"$race/secret")
  if [ "$after_old" = "$before" ] || [ "$after_old" = "$after" ] ||
    [ "$(ls -A "$race" | tr '\n' ' ')" != "secret secret.lock secret.old " ]; then
    bad=$((bad + 1))
    echo "  round $i: $(ls -A "$race" | tr '\n' ' ')"
  fi
done
verdict "$rounds rounds of two replacements at once: both exited 0" "$both_done" "$rounds"
verdict "... rounds that lost a secret or left a file" "$bad" 0

# A run that cannot have the lock within 10 seconds gives up, unchanged.
cp "$race/secret" "$dir/held"
flock "$race/secret.lock" sleep 15 &
holder=$!
sleep 0.5
started=$(date +%s%N)
verdict "a lock held for 15 s" "$("$replace" "$race/secret" 2>&1) ($?)" \
  "tovrin-secret-replace: fatal: another tovrin-secret-replace is still working in $race (111)"
# Tenths of a second: a busy machine (sanitizers) may add a few.
waited=$((($(date +%s%N) - started) / 100000000))
verdict "... gives up after 10 s (tenths: $waited)" "$([ "$waited" -ge 100 ] && [ "$waited" -lt 120 ] && echo yes)" yes
verdict "... with the secret unchanged" "$(cmp -s "$dir/held" "$race/secret" && echo same)" same
kill $holder 2>/dev/null
wait $holder 2>/dev/null

# While the secret is replaced 100 times, a reader never finds it missing,
# empty or short.
( for _ in $(seq 100); do "$replace" "$secret"; done ) &
writer=$!
sizes=$dir/sizes
while kill -0 "$writer" 2>/dev/null; do wc -c <"$secret" >>"$sizes" 2>&1; done
wait "$writer"
verdict "sizes seen during 100 replacements" "$(sort -u "$sizes" | tr '\n' ' ')" "64 "

finish
