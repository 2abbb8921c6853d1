#!/usr/bin/env bash
# The rollover playbook of examples/ansible/, run by Debian's ansible-core
# over an inventory of two hosts on this machine (ansible_connection=local,
# each host a secret of its own), step by step as its header says: after
# each step both hosts' --status show the fingerprints the step must leave,
# and no key, raw or base64-encoded, appears in Ansible's output or in any
# file on the controller's side: its temporary folders, its home, /tmp.
# Usage: ansible_test.sh SOURCE_DIR PROGRAM_DIR
set -u
src=$(realpath "$1") programs=$(realpath "$2")
replace=$programs/tovrin-secret-replace
# shellcheck source=verdicts.sh
source "$src/tests/verdicts.sh"
need ansible-playbook python3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/mx1" "$scratch/mx2" "$scratch/home"
chmod 700 "$scratch/mx1" "$scratch/mx2"
# Ansible's own files land where this test can look at them.
export HOME=$scratch/home ANSIBLE_LOCAL_TEMP=$scratch/controller-tmp ANSIBLE_REMOTE_TEMP=$scratch/remote-tmp
export ANSIBLE_NOCOLOR=1 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_HOST_KEY_CHECKING=False

cat >"$scratch/hosts" <<EOF
mx1 ansible_connection=local tovrin_secret=$scratch/mx1/secret
mx2 ansible_connection=local tovrin_secret=$scratch/mx2/secret
EOF
# The first host's secret, and the second host's first key from it, as the
# README says for a second host.
"$replace" "$scratch/mx1/secret"
"$replace" --from=- "$scratch/mx2/secret" <"$scratch/mx1/secret"

# Every key either host has held, one file each, to look for afterwards.
keep_keys() {
  local f
  for f in "$scratch"/mx?/secret*; do
    case $f in *.lock) continue ;; esac
    cp "$f" "$scratch/keys.$(sha256sum <"$f" | cut -c1-16)"
  done
}
fingerprints() { "$replace" --status "$scratch/$1/secret" | cut -d' ' -f1,2 | tr '\n' ' '; }
print_of() { "$replace" --status "$scratch/mx1/secret" | sed -n "s/^$1 \([a-p]*\) .*/\1/p"; }

play() {
  ansible-playbook -v -i "$scratch/hosts" "$src/examples/ansible/tovrin-rollover.yml" \
    -e "tovrin_secret_replace=$replace" --tags "$1" >>"$scratch/output" 2>&1
}

for round in 1 2; do
  keep_keys
  before=$(print_of secret)
  play stage
  verdict "round $round, stage: the playbook" "$?" 0
  keep_keys
  staged=$(print_of secret.new)
  verdict "... mx1 holds" "$(fingerprints mx1)" "secret $before secret.new $staged "
  verdict "... mx2 holds the same" "$(fingerprints mx2)" "secret $before secret.new $staged "
  verdict "... a key staged that was not there before" "$([ -n "$staged" ] && [ "$staged" != "$before" ] && echo yes)" yes
  play promote
  verdict "round $round, promote: the playbook" "$?" 0
  verdict "... mx1 holds" "$(fingerprints mx1)" "secret $staged secret.old $before "
  verdict "... mx2 holds the same" "$(fingerprints mx2)" "secret $staged secret.old $before "
  play promote
  verdict "... run again, it changes nothing" "$? $(fingerprints mx2)" "0 secret $staged secret.old $before "
  play retire
  verdict "round $round, retire: the playbook" "$?" 0
  verdict "... mx1 holds" "$(fingerprints mx1)" "secret $staged "
  verdict "... mx2 holds the same" "$(fingerprints mx2)" "secret $staged "
done

# A host that holds another key stops the next step before anything runs.
"$replace" --stage "$scratch/mx2/secret"
play promote
verdict "hosts that differ: the playbook stops" "$([ $? -ne 0 ] && echo yes)" yes
verdict "... and promotes nowhere" "$(fingerprints mx1)" "secret $staged "
rm "$scratch/mx2/secret.new"

# No key in Ansible's output or on the controller's disk.
leaks=$(python3 - "$scratch" <<'PY'
import base64, glob, os, sys
scratch = sys.argv[1]
keys = [open(k, "rb").read() for k in glob.glob(scratch + "/keys.*")]
needles = [k for k in keys] + [base64.b64encode(k) for k in keys] + [k.hex().encode() for k in keys]
places = [scratch + "/output", scratch + "/controller-tmp", scratch + "/remote-tmp", scratch + "/home", "/tmp"]
found = set()
for place in places:
    walk = os.walk(place) if os.path.isdir(place) else [(os.path.dirname(place), [], [os.path.basename(place)])]
    for root, dirs, files in walk:
        # The hosts' own key files are where keys belong; the scratch
        # folder's other places are looked at one by one above.
        dirs[:] = [d for d in dirs if os.path.join(root, d) != scratch]
        for name in files:
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                data = open(path, "rb").read()
            except OSError:
                continue
            if any(n in data for n in needles):
                found.add(path)
print(len(keys), " ".join(sorted(found)) or "none")
PY
)
verdict "keys looked for: ${leaks%% *}; files holding one" "${leaks#* }" none
finish
