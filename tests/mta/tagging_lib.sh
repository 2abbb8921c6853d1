# Shared by the tests of outgoing tagging (postfix_tagging_test.sh,
# exim_tagging_test.sh): the sink that stands for the outside world, the
# users, and the cases. Sourced after lib.sh and smtp_lib.sh, with port
# and mta set; each test defines send_as USER ID TO [SENDMAIL OPTIONS...],
# its mail system's submission on the host, dsn_count, the bounces its
# mail system made, and flush_queue, which has it try its queue again.
: "${port:?}" "${mta:?}"

sink_port=2526
sink_record=$scratch/sink.log

# The outside world: every message to 127.0.0.4 is kept, and its envelope
# recorded; defer-once@remote.example and the addresses given are
# deferred the first time.
sink_start() {
  local also=() address
  for address in "$@"; do also+=(--defer-once "$address"); done
  : >"$sink_record"
  python3 "$src/tests/mta/sink.py" --address 127.0.0.4 --port "$sink_port" --record "$sink_record" \
    --defer-once defer-once@remote.example "${also[@]}" &
  local pid=$!
  at_exit "kill $pid"
  wait_until 20 eval "exec 3<>/dev/tcp/127.0.0.4/$sink_port" 2>/dev/null
  exec 3>&-
}

# How many messages for ID@remote.example reached the sink, and the
# envelope sender of the last one.
sink_count() { grep -c " <$1@remote.example>" "$sink_record"; }
sink_sender() { grep " <$1@remote.example>" "$sink_record" | tail -n 1 | sed 's/^MAIL <\([^>]*\)> .*/\1/'; }
wait_sink() { wait_until 30 eval '[ "$(sink_count '"$1"')" -ge 1 ]'; }

# bob receives here; alice and reply (a guarded mailbox) send.
tagging_users_add() { user_add bob; }

# The address on standard input is USER@domain with the bounce tag of
# today (UTC), as tovrin-tagmap makes it (whose known answers are
# tests/data/bounce.txt), and tovrin-check does not take it for a reply tag.
tagged_for() {
  local address wanted tag
  read -r address
  wanted=$(tovrin-tagmap --address="$1@$domain" --arrival="$(date +%s)" --mailbox=reply \
    /etc/tovrin/secret "$domain")
  tag=${address#"$1+"}
  tag=${tag%"@$domain"}
  if [ "$address" = "$wanted" ] && [ "$address" != "$1@$domain" ] &&
    ! SENDER="$1@$domain" tovrin-check /etc/tovrin/secret "$tag" 2>/dev/null; then
    echo yes
  else
    echo "no: $address, wanted $wanted"
  fi
}

# A run that would cross 00:00 UTC, where the tag's expiry changes, waits
# out the last minutes of the day first.
wait_out_midnight() {
  local left=$((86400 - $(date +%s) % 86400))
  if [ "$left" -lt 300 ]; then
    echo "  waiting $left s for the next UTC day"
    sleep "$left"
  fi
}

# Mail submitted on the host leaves with a tag: the same one for every
# message of a sender on one day and for a retry; never for the null
# sender, another domain, a tagged sender or a guarded mailbox.
expect_outgoing_tagging() {
  local first
  wait_out_midnight
  send_as alice sent1 sent1@remote.example
  wait_sink sent1
  first=$(sink_sender sent1)
  alice_sender=$first
  verdict "alice's message: leaves tagged" "$(tagged_for alice <<<"$first")" yes
  echo "  as $first"
  send_as alice sent2 sent2@remote.example
  wait_sink sent2
  verdict "alice's second message that day: the same sender" "$(sink_sender sent2)" "$first"
  # A bounce from outside to that address reaches alice.
  run_smtp_cases "$port" --transaction bounced-back "<>" "$first" >/dev/null
  wait_until 30 eval '[ "$(count_in "$scratch/home/alice/Maildir" bounced-back)" -ge 1 ]'
  verdict "a bounce to it, from outside, delivered to alice" "$(count_in "$scratch/home/alice/Maildir" bounced-back)" 1
  send_as alice retried defer-once@remote.example
  wait_until 60 eval 'flush_queue; sleep 1; [ "$(sink_count defer-once)" -ge 1 ]'
  verdict "a message the sink deferred once: the same sender on the retry" "$(sink_sender defer-once)" "$first"
  send_as alice null null@remote.example -f '<>'
  send_as alice other other@remote.example -f carol@other.example
  send_as alice tagged tagged@remote.example -f "$first"
  send_as reply guarded guarded@remote.example
  # A local user may name another sender, and the tag is then that one's.
  send_as alice for-bob for-bob@remote.example -f "bob@$domain"
  for id in null other tagged guarded for-bob; do wait_sink "$id"; done
  verdict "a local user naming bob as the sender: tagged for bob" "$(sink_sender for-bob | tagged_for bob)" yes
  verdict "the null sender: untagged" "$(sink_sender null)" ""
  verdict "a sender of another domain: untagged" "$(sink_sender other)" carol@other.example
  verdict "a sender tagged already: as it was" "$(sink_sender tagged)" "$first"
  verdict "the guarded mailbox reply: untagged" "$(sink_sender guarded)" "reply@$domain"
}

# Forged mail for alice that arrives on port 25 from elsewhere is
# delivered here, and forwarded out by the alias fwd, as it came.
expect_port_25_untagged() {
  run_smtp_cases "$port" --transaction forged-local "alice@$domain" "bob@$domain" >/dev/null
  wait_until 30 eval '[ "$(count_in "$scratch/home/bob/Maildir" forged-local)" -ge 1 ]'
  verdict "forged mail from outside, delivered here: its Return-Path" \
    "$(grep -hi '^return-path:' "$scratch"/home/bob/Maildir/new/* 2>/dev/null | tail -n 1 | tr -d '\r' | cut -d: -f2-)" \
    " <alice@$domain>"
  run_smtp_cases "$port" --transaction forged-forward "alice@$domain" "fwd@$domain" >/dev/null
  wait_until 30 eval '[ "$(sink_count outsider)" -ge 1 ]'
  verdict "forged mail from outside, forwarded out by an alias: untagged" "$(sink_sender outsider)" "alice@$domain"
  # A server of one's own that relays on port 25, trusted by its address
  # (mynetworks, relay_from_hosts; relay_source, 127.0.0.1 unless the test
  # says) but not logged in: untagged as well.
  run_smtp_cases "$port" --source "${relay_source:-127.0.0.1}" --transaction relayed "alice@$domain" relayed@remote.example >/dev/null
  wait_sink relayed
  verdict "a trusted client relaying on port 25: untagged" "$(sink_sender relayed)" "alice@$domain"
}

# The class of the reply to RCPT for a bounce (or a message from SENDER)
# from outside, on port 25, to each recipient.
rcpt_classes() {
  local from=$1
  shift
  run_smtp_cases "$port" --answers-from "$from" --answers "$@" | awk '{print $NF}' | tr '\n' ' ' | sed 's/ $//'
}

# A bounce tag for USER@domain as tovrin-tagmap made it ARRIVAL seconds
# ago, with LIFETIME.
bounce_tag_of() {
  local address
  address=$(tovrin-tagmap --address="$1@$domain" --arrival="$(($(date +%s) - $2))" --lifetime="$3" \
    /etc/tovrin/secret "$domain")
  address=${address#"$1+"}
  echo "${address%"@$domain"}"
}

# Bounces that come back, from outside on port 25, judged at RCPT with the
# shipped lines (untagged ones logged only, log_only_lines counts the
# lines saying so), then with refusing turned on (refusing_on). Leaves
# refusing on and the secret as it found it.
expect_bounce_judging() {
  local tag=${alice_sender#alice+} upper_sender untagged_logged
  tag=${tag%"@$domain"}
  upper_sender=$(tr a-z A-Z <<<"$alice_sender")
  run_smtp_cases "$port" --transaction bounced-upper "<>" "$upper_sender" >/dev/null
  wait_until 30 eval '[ "$(count_in "$scratch/home/alice/Maildir" bounced-upper)" -ge 1 ]'
  verdict "a bounce to alice's envelope sender in upper case: delivered" \
    "$(count_in "$scratch/home/alice/Maildir" bounced-upper)" 1
  untagged_logged=$(log_only_lines)
  verdict "bounces to alice untagged, postmaster, alice's sender (log only)" \
    "$(rcpt_classes "<>" "alice@$domain" "postmaster@$domain" "$alice_sender")" "2xx 2xx 2xx"
  verdict "... the untagged one logged" "$(($(log_only_lines) - untagged_logged))" 1
  local forged expired bobs reply
  forged="alice+${tag%.*}.$(tr a-p b-pa <<<"${tag#*.}")@$domain"
  expired="alice+$(bounce_tag_of alice $((3 * 86400)) 0)@$domain"
  bobs="alice+$(bounce_tag_of bob 0 604800)@$domain"
  reply="alice+$(SENDER="alice@$domain" tovrin-create 604800 "" /etc/tovrin/secret "")@$domain"
  verdict "bounces with a forged, an expired, bob's tag, and a reply tag for alice" \
    "$(rcpt_classes "<>" "$forged" "$expired" "$bobs" "$reply")" "5xx 5xx 5xx 5xx"
  verdict "... the expired one told so, the forged one refused" \
    "$(run_smtp_cases "$port" --answers-from "<>" --answers-text --answers "$expired" "$forged" |
      grep -c -e "^$expired 550 .*bounce tag expired" -e "^$forged 550 .*bounce tag refused")" 2
  verdict "alice's bounce tag as a reply tag, from alice" \
    "$(rcpt_classes "alice@$domain" "reply-$tag@$domain")" 5xx
  verdict "a message from someone to alice's envelope sender" \
    "$(rcpt_classes "carol@other.example" "$alice_sender")" 2xx

  cp -p /etc/tovrin/secret "$scratch/secret.kept"
  tovrin-secret-replace /etc/tovrin/secret
  verdict "one replacement of the secret later: a bounce to alice's sender" "$(rcpt_classes "<>" "$alice_sender")" 2xx
  tovrin-secret-replace /etc/tovrin/secret
  verdict "two replacements later" "$(rcpt_classes "<>" "$alice_sender")" 5xx
  cp -p "$scratch/secret.kept" /etc/tovrin/secret
  rm -f /etc/tovrin/secret.old
  chmod 000 /etc/tovrin/secret
  verdict "the secret unreadable: a bounce to alice's sender" "$(rcpt_classes "<>" "$alice_sender")" 4xx
  chmod 640 /etc/tovrin/secret

  refusing_on
  verdict "refusing untagged bounces: to alice untagged, postmaster, abuse, alice's sender" \
    "$(rcpt_classes "<>" "alice@$domain" "postmaster@$domain" "abuse@$domain" "$alice_sender")" "5xx 2xx 2xx 2xx"
}

# The bounce check logging only (log_only_on, as the pages say): a forged
# tag and an untagged address get through, and each is logged as it would
# have been refused (log_only_refusals counts the lines), while the guard
# refuses a forged reply tag all the same.
expect_bounces_log_only() {
  local forged refusals
  forged="alice+$(bounce_tag_of bob 0 604800)@$domain"
  log_only_on
  refusals=$(log_only_refusals)
  verdict "bounces logging only: bounces with a forged tag and to alice untagged" \
    "$(rcpt_classes "<>" "$forged" "alice@$domain")" "2xx 2xx"
  wait_until 10 eval '[ "$(log_only_refusals)" -ge $((refusals + 2)) ]'
  verdict "... each logged as it would have been refused" "$(($(log_only_refusals) - refusals))" 2
  verdict "... a forged reply tag: refused" "$(rcpt_classes "carol@other.example" "reply-${forged#alice+}")" 5xx
}

# While the secret cannot be read: mail that is not to be tagged leaves.
expect_others_not_held() {
  send_as alice "$1" "$1@remote.example" -f carol@other.example
  wait_sink "$1"
  verdict "... while a sender of another domain leaves at once, untagged" "$(sink_sender "$1")" carol@other.example
}

expect_no_dsn_and_empty_queue() {
  wait_until 30 eval '[ "$(queue_count)" -eq 0 ]'
  verdict "queue at the end" "$(queue_count)" 0
  verdict "bounces the host generated" "$(dsn_count)" 0
}
