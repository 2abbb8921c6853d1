#!/usr/bin/env bash
# Root replaces secrets where other users live, and gives them nothing.
#
# A user of the test's own owns the secret's directory and races every run
# with inotify (race_swapper.cc): each new entry is swapped, as soon as it is made and again
# after it is written, for a symbolic link to a root-owned file, a
# directory, or a link to a root-owned directory. Over many rounds of
# replace, replace and --retire, no file outside the directory changes in
# content, owner or mode, and the retired key never comes back. Without an
# attacker, root's run on a user's ~/.tovrin-secret succeeds and keeps its
# owner and mode. A user who is neither the owner nor root, holding
# whatever lock they can get, does not hold root's replacement up.
#
# Needs root; makes and removes its own user, so it runs alone, outside
# ctest -j (make check-users).
# Usage: replace_race_test.sh PROGRAM_DIR SWAPPER [ROUNDS]
set -u
programs=$(realpath "$1") swapper=$(realpath "$2")
rounds=${3:-${TOVRIN_RACE_ROUNDS:-200}}
replace=$programs/tovrin-secret-replace create=$programs/tovrin-create
[ "$(id -u)" -eq 0 ] || { echo "replace_race_test: needs root, to make a user and act as root" >&2; exit 1; }
# shellcheck source=verdicts.sh
source "$(dirname "$0")/verdicts.sh"

scratch=$(mktemp -d /tmp/tovrin-race.XXXXXX)
chmod 755 "$scratch"
user=tovrinrace
cleanup() {
  pkill -u "$user" 2>/dev/null
  sleep 0.2
  id "$user" >/dev/null 2>&1 && userdel "$user"
  rm -rf "$scratch"
}
trap cleanup EXIT
if id "$user" >/dev/null 2>&1; then
  # Left by an earlier run of this test; any other is not ours to take.
  [ "$(getent passwd "$user" | cut -d: -f6)" = /nonexistent/tovrinrace ] || {
    echo "replace_race_test: a user $user exists already" >&2
    exit 1
  }
  userdel "$user"
fi
useradd --no-create-home --home-dir /nonexistent/tovrinrace --shell /usr/sbin/nologin "$user"
as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups "$@"; }

# What root owns outside the directory, and what the links point at.
mkdir "$scratch/root-dir"
head -c 64 /dev/urandom >"$scratch/root-file"
head -c 64 /dev/urandom >"$scratch/root-dir/inside"
chmod 600 "$scratch/root-file" "$scratch/root-dir/inside"
outside() {
  (cd "$scratch" && find root-file root-dir -printf '%p %y %u %g %m %s\n' | sort &&
    find root-file root-dir -type f -exec cksum {} + | sort)
}
before=$(outside)

home=$scratch/home
install -d -m 755 -o "$user" -g "$user" "$home"
secret=$home/.tovrin-secret

# The attacker, a program of the tests' own (race_swapper.cc), swaps new
# entries for a link to the root-owned file, a directory, a link to the
# root-owned directory, in turn: every one of them in the first half of the
# rounds; in the second, only the one the K-th event names, K going round
# the steps of a round, so that runs get past the others and the retiring
# is tried under attack too.
fingerprint() { [ -f "$1" ] && [ ! -L "$1" ] && cksum <"$1"; }
came_back=0 changed=0 retired_count=0 statuses=""
install -d -m 755 -o "$user" "$scratch/signals"
attack_start() {
  rm -f "$scratch/signals/ready"
  as_user "$swapper" "$home" "$scratch/root-file" "$scratch/root-dir" "$1" "$scratch/signals/ready" &
  local deadline=$((SECONDS + 10))
  until [ -e "$scratch/signals/ready" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.01; done
}
attack_stop() {
  pkill -u "$user" race_swapper 2>/dev/null
  wait 2>/dev/null
}
round() {
  local s="" old
  find "$home" -mindepth 1 -delete 2>/dev/null
  for _ in 1 2 3; do
    "$replace" "$secret" 2>/dev/null
    s="$s$?,"
  done
  # The key --retire removes, unless it is the secret's own too (a
  # replacement that failed after keeping the old key), must not be found
  # again afterwards.
  old=$(fingerprint "$secret.old")
  [ "$old" = "$(fingerprint "$secret")" ] && old=
  "$replace" --retire "$secret" 2>/dev/null
  s="$s$?"
  statuses="$statuses $s"
  if [ "${s##*,}" = 0 ] && [ -n "$old" ]; then
    retired_count=$((retired_count + 1))
    for f in "$secret" "$secret.old"; do
      [ "$(fingerprint "$f")" = "$old" ] && came_back=$((came_back + 1))
    done
  fi
  [ "$(outside)" = "$before" ] || changed=$((changed + 1))
}
half=$(((rounds + 1) / 2))
attack_start all
for ((i = 0; i < half; i++)); do round; done
attack_stop
for ((i = 0; i < half; i++)); do
  attack_start $((i % 20 + 1))
  round
  attack_stop
done
echo "  statuses of replace, replace, replace, --retire over $((2 * half)) rounds, most common first:" \
  "$(tr ' ' '\n' <<<"$statuses" | grep . | sort | uniq -c | sort -rn | head -n 6 | tr -s ' \n' ' ')"
verdict "$((2 * half)) rounds under attack: rounds after which a file outside changed" "$changed" 0
verdict "... files outside, as they were" "$([ "$(outside)" = "$before" ] && echo same)" same
echo "  rounds in which --retire removed a key: $retired_count"
verdict "... times a retired key was found again" "$came_back" 0

# No attacker: root replaces a user's own secret, as the user.
find "$home" -mindepth 1 -delete
as_user sh -c "umask 077 && head -c 64 /dev/urandom >'$secret' && chmod 640 '$secret'"
old=$(cksum <"$secret")
"$replace" "$secret"
verdict "root replaces ~$user/.tovrin-secret: status" "$?" 0
verdict "... owner and mode kept" "$(stat -c '%U %a %s' "$secret")" "$user 640 64"
verdict "... the old key kept as secret.old, the user's" \
  "$(cksum <"$secret.old") $(stat -c '%U %a' "$secret.old")" "$old $user 640"
verdict "... its lock, the user's own" "$(stat -c '%U %a' "$secret.lock")" "$user 600"
tag=$(SENDER=a@x "$create" 60 '' "$secret" '')
verdict "... a tag of the new key checks, for the user" \
  "$(as_user env SENDER=a@x "$programs/tovrin-check-rotating" "$secret" "$tag" >/dev/null && echo good)" good

# A directory that another user besides the owner could change.
install -d -m 755 -o "$user" "$scratch/shared"
install -d -m 755 -o nobody "$scratch/shared/inner"
verdict "a secret where two users could change the path" \
  "$("$replace" "$scratch/shared/inner/secret" 2>&1) ($?)" \
  "tovrin-secret-replace: fatal: $scratch/shared is writable by user $(id -u "$user") and $scratch/shared/inner by user $(id -u nobody); only root and the secret's owner may write there (111)"

# Someone who is neither the owner nor root holds every lock they can
# get: the directory, and the lock file if they could open it. Root's
# replacement does not wait for them.
etc=$scratch/etc
install -d -m 755 "$etc"
"$replace" "$etc/secret"
as_user flock -n "$etc" sleep 30 &
holder=$!
sleep 0.3
verdict "another user opens the lock file" "$(as_user flock -n "$etc/secret.lock" true 2>/dev/null && echo opened || echo refused)" refused
started=$(date +%s.%N)
"$replace" "$etc/secret"
verdict "root's replacement while another user holds what they can: status" "$?" 0
verdict "... within a second" "$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { print (e - s < 1) ? "yes" : "no" }')" yes
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
finish
