#!/usr/bin/env bash
# The rollover playbook of examples/ansible/, run by Debian's ansible-core
# over an inventory of two hosts on this machine, each a secret of its own,
# both reached over ssh through a Debian sshd that the test starts on a
# loopback port, step by step as the playbook's header says: after each
# step both hosts' --status show the fingerprints the step must leave. No
# key, raw, base64-encoded or in hex, appears in any file of Ansible's at
# any moment of a run: tovrin-secret-replace is a wrapper that, each time
# a step runs it, looks through Ansible's temporary folders on the
# controller's and the hosts' side while the run waits for it, and
# afterwards nothing holds one in Ansible's output, its folders, the home
# folder or /tmp.
# Usage: ansible_test.sh SOURCE_DIR PROGRAM_DIR
set -u
src=$(realpath "$1") programs=$(realpath "$2")
replace=$programs/tovrin-secret-replace
# shellcheck source=verdicts.sh
source "$src/tests/verdicts.sh"
need ansible-playbook python3 ssh ssh-keygen
[ -x /usr/sbin/sshd ] || skip "sshd is not installed (scripts/ensure-deps check installs openssh-server)"
[ "$(id -u)" -eq 0 ] || skip "needs root, to log in over ssh as root as the playbook does"
scratch=$(mktemp -d)
chmod 755 "$scratch"
sshd_pid=
trap '[ -n "$sshd_pid" ] && kill "$sshd_pid"; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/mx1" "$scratch/mx2" "$scratch/home" "$scratch/bin"
chmod 700 "$scratch/mx1" "$scratch/mx2"
# Ansible's own files land where this test can look at them.
export HOME=$scratch/home ANSIBLE_LOCAL_TEMP=$scratch/controller-tmp ANSIBLE_REMOTE_TEMP=$scratch/remote-tmp
export ANSIBLE_NOCOLOR=1 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3

# An sshd of the test's own on a free loopback port, which lets root in
# with the test's key only.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ssh-keygen -q -t ed25519 -N '' -f "$scratch/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$scratch/id"
cp "$scratch/id.pub" "$scratch/authorized_keys"
cat >"$scratch/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $scratch/host_key
PidFile $scratch/sshd.pid
AuthorizedKeysFile $scratch/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
EOF
install -d -m 755 /run/sshd
/usr/sbin/sshd -D -e -f "$scratch/sshd_config" 2>"$scratch/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
  sleep 0.1
done

reach="ansible_host=127.0.0.1 ansible_port=$port ansible_user=root ansible_ssh_private_key_file=$scratch/id"
reach="$reach ansible_ssh_common_args='-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR'"
cat >"$scratch/hosts" <<EOF
mx1 $reach tovrin_secret=$scratch/mx1/secret
mx2 $reach tovrin_secret=$scratch/mx2/secret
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

# Files under the places given that hold a key: one the hosts hold now or
# held before, raw, base64-encoded or in hex. Prints how many keys it
# looked for, then those files or "none".
cat >"$scratch/leaks.py" <<'PY'
import base64, glob, os, sys
scratch, places = sys.argv[1], sys.argv[2:]
keys = [open(k, "rb").read() for k in glob.glob(scratch + "/keys.*") + glob.glob(scratch + "/mx?/secret*")
        if not k.endswith(".lock")]
needles = keys + [base64.b64encode(k) for k in keys] + [k.hex().encode() for k in keys]
found = set()
for place in places:
    walk = os.walk(place) if os.path.isdir(place) else [(os.path.dirname(place), [], [os.path.basename(place)])]
    for root, dirs, files in walk:
        # The hosts' own key files are where keys belong; the scratch
        # folder's other places are named one by one.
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

# The wrapper the playbook runs as tovrin-secret-replace: while the step
# that runs it waits, it looks through Ansible's temporary folders on both
# sides, and notes what it found with the arguments it was given.
cat >"$scratch/bin/tovrin-secret-replace" <<EOF
#!/bin/sh
found=\$(python3 "$scratch/leaks.py" "$scratch" "$scratch/controller-tmp" "$scratch/remote-tmp" "$scratch/home")
echo "\$* | \$found" >>"$scratch/looked"
exec "$replace" "\$@"
EOF
chmod 755 "$scratch/bin/tovrin-secret-replace"

fingerprints() { "$replace" --status "$scratch/$1/secret" | cut -d' ' -f1,2 | tr '\n' ' '; }
print_of() { "$replace" --status "$scratch/mx1/secret" | sed -n "s/^$1 \([a-p]*\) .*/\1/p"; }

play() {
  ansible-playbook -v -i "$scratch/hosts" "$src/examples/ansible/tovrin-rollover.yml" \
    -e "tovrin_secret_replace=$scratch/bin/tovrin-secret-replace" --tags "$1" >>"$scratch/output" 2>&1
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

# During the runs: each time a step ran tovrin-secret-replace, the key
# carried to mx2 among them, no temporary file of Ansible's held a key.
verdict "looked during the runs while the staged key was carried to mx2" \
  "$(grep -c -- "--stage --from=- -- $scratch/mx2/secret |" "$scratch/looked")" 2
verdict "... files holding a key at any of those moments" \
  "$(sed 's/.* | [0-9]* //' "$scratch/looked" | sort -u | tr '\n' ' ')" "none "
# And afterwards, in Ansible's output and anywhere on the controller's disk.
leaks=$(python3 "$scratch/leaks.py" "$scratch" "$scratch/output" "$scratch/controller-tmp" "$scratch/remote-tmp" \
  "$scratch/home" /tmp)
verdict "keys looked for afterwards: ${leaks%% *}; files holding one" "${leaks#* }" none
finish
