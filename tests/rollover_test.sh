#!/usr/bin/env bash
# The rollover of tovrin-secret-replace, step by step, as an administrator
# of several hosts walks it: a given key installed with --from, staged,
# promoted and retired, what --status shows after each step, and which
# tags tovrin-check-rotating accepts then. The fingerprint is checked
# against what the creator prints for the sender "tovrin key fingerprint"
# with the clock at 0 and expire 0, through the test twin whose clock the
# test sets.
# Usage: rollover_test.sh PROGRAM_DIR TWIN_DIR
set -u
programs=$(realpath "$1") twins=$(realpath "$2")
replace=$programs/tovrin-secret-replace rotating=$programs/tovrin-check-rotating
create=$programs/tovrin-create
# shellcheck source=verdicts.sh
source "$(dirname "$0")/verdicts.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
export SENDER=alice@example.org

# Five keys of 64 bytes, A to E, each a file of its own.
for k in A B C D E; do printf "$k%.0s" $(seq 64) >"key$k"; done
printf 'k%.0s' $(seq 64) >keyk

fingerprint_of() {
  local made
  made=$(SENDER="tovrin key fingerprint" TOVRIN_GIVEN_CLOCK=0 "$twins/tovrin-create-given-clock" 0 '' "$1" '')
  echo "${made#0.}"
}
verdict "the fingerprint of 64 bytes k, as the creator makes it" "$(fingerprint_of keyk)" bechgahmhoojcmegkehe

# The status lines, their times pinned and owner shown as U:G, reduced to
# role, fingerprint as a key's name, size, mode and state.
me="$(id -u):$(id -g)"
shown_status() {
  local f name
  for f in s s.new s.old; do [ -e "$f" ] && touch -h -d @1797724800 "$f"; done
  "$replace" --status s | while read -r role print size owner mode time state; do
    name=?
    for k in A B C D E k; do [ "$print" = "$(fingerprint_of "key$k")" ] && name=$k; done
    [ "$owner" = "$me" ] && owner=me
    printf '%s %s %s %s %s %s %s|' "$role" "$name" "$size" "$owner" "$mode" "$time" "$state"
  done
}
# Which of the keys A to E make tags tovrin-check-rotating accepts.
accepted() {
  local k tag
  for k in A B C D E; do
    tag=$("$create" 600 '' "key$k" '')
    "$rotating" s "$tag" >/dev/null 2>&1 && printf %s "$k"
  done
}

at=2026-12-20T00:00:00Z
while IFS='#' read -r step said status keys; do
  # shellcheck disable=SC2086
  got=$("$replace" $step s 2>&1)
  rc=$?
  verdict "$step: said" "$got ($rc)" "$said"
  verdict "$step: status" "$(shown_status)" "$status"
  verdict "$step: keys accepted" "$(accepted)" "$keys"
done <<STEPS
--from=keyA# (0)#secret A 64 me 0600 $at trusted|#A
--stage --from=keyB# (0)#secret A 64 me 0600 $at trusted|secret.new B 64 me 0600 $at trusted|#AB
--from=keyE#tovrin-secret-replace: fatal: s.new is staged: promote it (--promote) or stage another (--stage); nothing was changed (111)#secret A 64 me 0600 $at trusted|secret.new B 64 me 0600 $at trusted|#AB
--stage --from=keyC# (0)#secret A 64 me 0600 $at trusted|secret.new C 64 me 0600 $at trusted|#AC
--promote# (0)#secret C 64 me 0600 $at trusted|secret.old A 64 me 0600 $at trusted|#AC
--promote#tovrin-secret-replace: nothing to promote: there is no s.new (0)#secret C 64 me 0600 $at trusted|secret.old A 64 me 0600 $at trusted|#AC
--stage --from=keyD# (0)#secret C 64 me 0600 $at trusted|secret.new D 64 me 0600 $at trusted|secret.old A 64 me 0600 $at trusted|#ACD
--promote#tovrin-secret-replace: s.old, fingerprint $(fingerprint_of keyA), was replaced by the secret before it: its tags no longer check (0)#secret D 64 me 0600 $at trusted|secret.old C 64 me 0600 $at trusted|#CD
--retire# (0)#secret D 64 me 0600 $at trusted|#D
--retire#tovrin-secret-replace: nothing to retire: there is no s.old (0)#secret D 64 me 0600 $at trusted|#D
STEPS

# A key on standard input; one too short or too long changes nothing.
verdict "a key on standard input is staged" "$("$replace" --stage --from=- s <keyE 2>&1) ($?) $(accepted)" " (0) DE"
rm s.new
while IFS='|' read -r bytes said; do
  got=$(head -c "$bytes" /dev/urandom | "$replace" --stage --from=- s 2>&1)
  verdict "a key of $bytes bytes" "$got ($?) $(ls -A | grep -c '^s\.new$')" "$said"
done <<KEYS
15|tovrin-secret-replace: fatal: the key from standard input is shorter than 16 bytes; nothing was changed (100) 0
65|tovrin-secret-replace: fatal: the key from standard input is longer than 64 bytes, of which only 64 would count; nothing was changed (100) 0
16| (0) 1
KEYS

# A staged key nobody may trust is shown so, and never promoted.
chmod 644 s.new
verdict "--status of a secret.new that others can read" \
  "$("$replace" --status s | sed -n 's/^secret.new [a-p]* 16 [0-9:]* 0644 [0-9TZ:-]* //p') ($("$replace" --status s >/dev/null; echo $?))" \
  "untrusted: secret.new s.new is readable by others (111)"
verdict "--promote of it" "$("$replace" --promote s 2>&1) ($?) $(accepted)" \
  "tovrin-secret-replace: fatal: cannot promote: secret.new s.new is readable by others (111) D"

# Every step but a plain replacement needs a secret.
for step in stage promote retire; do
  verdict "--$step without a secret" "$("$replace" "--$step" missing 2>&1) ($?)" \
    "tovrin-secret-replace: fatal: there is no secret missing; nothing was ${step%e}ed (111)"
done
verdict "--status without a secret" "$("$replace" --status missing 2>&1) ($?)" \
  "tovrin-secret-replace: fatal: there is no secret missing (111)"

# A staged key whose ACL names another user is refused by --promote as
# --status shows it, and nothing changes.
if command -v setfacl >/dev/null; then
  "$replace" --stage --from=keyE s
  setfacl -m u:12345:r s.new
  verdict "--status of a secret.new with an ACL for another user" \
    "$("$replace" --status s | sed -n 's/^secret.new [a-p]* 64 [0-9:]* [0-7]* [0-9TZ:-]* //p')" \
    "untrusted: secret.new s.new has an ACL that names another user or group"
  verdict "--promote of it" "$("$replace" --promote s 2>&1) ($?) $(accepted) $(ls s s.* | tr '\n' ' ')" \
    "tovrin-secret-replace: fatal: cannot promote: secret.new s.new has an ACL that names another user or group (111) D s s.lock s.new "
  rm s.new
else
  echo "skipped: setfacl is not installed (scripts/ensure-deps check installs it)"
fi

# Root works on a user's secret as that user: a link the user put in the
# secret's folder, or named with --from, to a file only root may read,
# shows and gives nothing of it. Root hands over a key of its own on
# standard input, which the shell opens for it.
if [ "$(id -u)" -eq 0 ]; then
  mkdir -m 700 user root-only
  cp keyB root-only/key
  chmod 600 root-only/key
  "$replace" --from=keyA user/secret
  chmod 640 user/secret
  chown -R nobody:nogroup user
  verdict "root stages a key only root can read into nobody's directory, by name" \
    "$("$replace" --stage --from=root-only/key user/secret 2>&1) ($?) $(ls user | tr '\n' ' ')" \
    "tovrin-secret-replace: fatal: cannot read the key from root-only/key: access denied (111) secret secret.lock "
  ln -s "$dir/root-only/key" user/link
  verdict "... through a link of nobody's" \
    "$("$replace" --stage --from=user/link user/secret 2>&1) ($?) $(ls user | tr '\n' ' ')" \
    "tovrin-secret-replace: fatal: cannot read the key from user/link: access denied (111) link secret secret.lock "
  verdict "... on standard input" "$("$replace" --stage --from=- user/secret <root-only/key 2>&1) ($?)" " (0)"
  verdict "... with the secret's owner and mode" "$(stat -c '%U %a %s' user/secret.new)" "nobody 640 64"
  verdict "... and its bytes" "$(cmp -s keyB user/secret.new && echo same)" same
  mkdir -m 700 linked
  ln -s "$dir/root-only/key" linked/secret
  chown -h nobody:nogroup linked linked/secret
  verdict "--status of nobody's secret that links to a file only root may read" \
    "$("$replace" --status linked/secret | cut -d' ' -f1,2,7-) ($("$replace" --status linked/secret >/dev/null; echo $?))" \
    "secret - untrusted: unable to read secret: access denied (111)"
  verdict "... what it shows: the link itself" "$("$replace" --status linked/secret | cut -d' ' -f3-5)" \
    "$(stat -c '%s %u:%g 0%a' linked/secret)"
else
  echo "skipped, needs root: a key handed to another user's secret"
fi
finish
