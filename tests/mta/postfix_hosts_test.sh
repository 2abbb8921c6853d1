#!/usr/bin/env bash
# Two MX hosts of one domain, a and b: two real Postfix instances from
# Debian on one machine, each with its own configuration, queue, log and
# secret directory, on 127.0.0.1 and 127.0.0.3, each with Debian's stock
# master.cf and "Local only" main.cf and the shipped bounce/ lines (its own
# tovrin-policy, guard and bounce rules, and its own tovrin-tagmap). The
# second host gets its first key from the first with --from, then the keys
# roll over twice as the README's "Several hosts" says, a first then b,
# then b first then a, while SMTP clients (rollover_client.py) present to
# both hosts good reply and bounce tags that both hosts issue with their
# key of the moment, and forged ones: every good tag gets 2xx at both
# hosts throughout, every forged one 5xx, and once a key is retired on
# both, its tags get 5xx at both.
# Usage: postfix_hosts_test.sh BUILD_DIR SOURCE_DIR
mta=postfix uses="smtp" port=2525
# shellcheck source=start.sh
source "$(dirname "$0")/start.sh" "$@"

declare -A address=([a]=127.0.0.1 [b]=127.0.0.3)
# Each host's /etc/tovrin/secret, in a tree of its own.
secret_of() { echo "$scratch/hosts/$1/etc/tovrin/secret"; }

# The functions of postfix_lib.sh work on host NAME from here on.
instance() {
  local home=$scratch/hosts/$1
  etc=$home/postfix log=$home/maillog spool=$home/spool data=$home/lib listen=${address[$1]}
  export MAIL_CONFIG=$etc
}

# A host as the README sets one up: the secret directory as the package
# makes it, with a secret of its own, and the shipped lines naming it.
configure_host() {
  local name=$1 secret
  secret=$(secret_of "$name")
  instance "$name"
  install -d -m 755 "$scratch/hosts/$name" "$scratch/hosts/$name/etc"
  install -d -m 750 -o root -g tovrin "$(dirname "$secret")"
  tovrin-secret-replace --group="$(getent group tovrin | cut -d: -f3)" --mode=640 "$secret"
  sed "s|/etc/tovrin/secret|$secret|" "$src/examples/postfix/bounce/master.cf" >"$scratch/hosts/$name/master.lines"
  configure_stock_postfix "$scratch/hosts/$name/master.lines" "$src/examples/postfix/bounce/main.cf"
  postconf -e "recipient_delimiter = +-"
  postconf -e "smtpd_relay_restrictions = permit_mynetworks permit_sasl_authenticated reject_unauth_destination"
  # The test's own: the clients open a message for each accepted RCPT and
  # drop it with RSET, which nothing delivers, so Postfix's flow control
  # would pause a second before each once its tokens are used up.
  postconf -e "in_flow_delay = 0"
}

# What --status shows of a host's keys: each role and its fingerprint.
fingerprints() { tovrin-secret-replace --status "$(secret_of "$1")" | cut -d' ' -f1,2 | tr '\n' ' '; }
# The name rollover_client.py gives a key: the SHA-256 of its bytes.
key_in() { head -c 64 "$1" | sha256sum | cut -d' ' -f1; }

state=$scratch/rollover
rounds() { cat "$state/rounds" 2>/dev/null || echo 0; }
# Until the clients have presented every tag five times more.
settle() {
  local now
  now=$(rounds)
  wait_until 120 eval '[ "$(rounds)" -ge $((now + 5)) ]'
}
started=$(date +%s%N)
# A step of the rollover, as its commands, and when it ran, in seconds
# from the start.
step() {
  local what=$1 at rc
  shift
  "$@"
  rc=$?
  at=$((($(date +%s%N) - started) / 10000000))
  verdict "$(printf '%3d.%02ds' $((at / 100)) $((at % 100))) $what" "$rc" 0
}

# The rollover from first to second: stage on the first, carry the staged
# key to the second, see that both stage the same, promote on both, wait
# (here, while the clients present every tag twice; on real hosts, the
# longest lifetime given out), retire on both.
rollover() {
  local first=$1 second=$2 old
  old=$(key_in "$(secret_of "$first")")
  step "on $first: tovrin-secret-replace --stage" tovrin-secret-replace --stage "$(secret_of "$first")"
  step "to $second: tovrin-secret-replace --stage --from=- < $first's secret.new" \
    eval "tovrin-secret-replace --stage --from=- '$(secret_of "$second")' <'$(secret_of "$first").new'"
  verdict "        both hosts show the same fingerprints" "$(fingerprints "$first")" "$(fingerprints "$second")"
  settle
  step "on $first: tovrin-secret-replace --promote" tovrin-secret-replace --promote "$(secret_of "$first")"
  settle
  step "on $second: tovrin-secret-replace --promote" tovrin-secret-replace --promote "$(secret_of "$second")"
  settle
  echo "$old" >>"$state/retired"
  settle
  step "on $first: tovrin-secret-replace --retire" tovrin-secret-replace --retire "$(secret_of "$first")"
  step "on $second: tovrin-secret-replace --retire" tovrin-secret-replace --retire "$(secret_of "$second")"
  verdict "        both hosts show the same fingerprints" "$(fingerprints "$first")" "$(fingerprints "$second")"
  verdict "        the retired key's tags, at both hosts" \
    "$(python3 "$src/tests/mta/rollover_client.py" "${client_args[@]}" --retired-check "$old" | sed 's/^[0-9]* requests, [0-9]* refused$/all refused/')" \
    "all refused"
  settle
}

system_install
smtp_users_add
configure_host a
configure_host b
# The second host's first key, the first host's, as the README says; its
# own goes at once, since nothing was issued with it.
step "to b: tovrin-secret-replace --from=- < a's secret" \
  eval "tovrin-secret-replace --from=- '$(secret_of b)' <'$(secret_of a)'"
step "on b: tovrin-secret-replace --retire" tovrin-secret-replace --retire "$(secret_of b)"
verdict "        both hosts show the same fingerprints" "$(fingerprints a)" "$(fingerprints b)"
for name in a b; do
  instance "$name"
  postfix_start
done
echo "Postfix $(postconf -dh mail_version) twice, stock master.cf, Local only main.cf, the shipped bounce/ lines"

mkdir -p "$state"
client_args=(--domain "$domain" --state "$state" --hosts)
for name in a b; do
  client_args+=("$name=${address[$name]}:$port:$(secret_of "$name"):$scratch/hosts/$name/postfix:$scratch/hosts/$name/spool")
done
python3 "$src/tests/mta/rollover_client.py" "${client_args[@]}" >"$state/out" 2>&1 &
client=$!
settle
rollover a b
rollover b a
touch "$state/stop"
wait "$client"
verdict "the clients saw every good tag accepted and every forged one refused" "$?" 0
sed 's/^/  /' "$state/out"

# A host missed: a stages and promotes alone, and b, which never had the
# key, refuses the tags a issues with it, until b gets the key too.
answer_at() {
  run_smtp_cases "$port" --server "${address[$1]}" --answers-from alice@example.net --answers "$2" | cut -d' ' -f2
}
tovrin-secret-replace --stage "$(secret_of a)"
tovrin-secret-replace --promote "$(secret_of a)" >/dev/null
missed=reply-$(SENDER=alice@example.net tovrin-create 3600 '' "$(secret_of a)" '')@$domain
verdict "a host missed: a tag a issues with a key b never had, at a and b" \
  "$(answer_at a "$missed") $(answer_at b "$missed")" "2xx 5xx"
tovrin-secret-replace --stage --from=- "$(secret_of b)" <"$(secret_of a)"
tovrin-secret-replace --promote "$(secret_of b)" >/dev/null
verdict "... once b has it too" "$(answer_at a "$missed") $(answer_at b "$missed")" "2xx 2xx"
finish
