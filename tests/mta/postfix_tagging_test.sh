#!/usr/bin/env bash
# The envelope sender of outgoing mail tagged through a real Postfix,
# Debian's package: Debian's stock master.cf and its "Local only" main.cf,
# with the shipped lines of examples/postfix/bounce/ appended (example.org
# replaced by the test's domain) and the commands an administrator runs by
# hand, tovrin installed where the package puts it. An SMTP sink on
# 127.0.0.4 (sink.py) stands for the outside world, reached through
# relayhost, and records each envelope.
# Usage: postfix_tagging_test.sh BUILD_DIR SOURCE_DIR
mta=postfix uses="smtp tagging" port=2525 submission_port=587 untagged_port=2588 submission_password=alices-secret-words
# shellcheck source=start.sh
source "$(dirname "$0")/start.sh" "$@"

configure_postfix() {
  configure_stock_postfix "$src/examples/postfix/bounce/master.cf" "$src/examples/postfix/bounce/main.cf"
  # Mail for fwd and fwd2 leaves again, forwarded by local(8).
  printf '%s\n' "fwd: outsider@remote.example" "fwd2: requeued@remote.example" "postmaster: bob" "abuse: bob" \
    >"$etc/aliases"
  postalias "$etc/aliases"
  # By hand, as the pages show.
  postconf -e "recipient_delimiter = +-"
  postconf -e "smtpd_relay_restrictions = permit_mynetworks permit_sasl_authenticated reject_unauth_destination"
  postconf -P "pickup/unix/cleanup_service_name=tovrin-cleanup"
  # A submission service, as Debian's master.cf has it commented out, on
  # port 587 of the loopback addresses only (inet_interfaces), for clients that log in with SASL: Cyrus, PLAIN,
  # its users in a sasldb outside the chroot, configured where Debian's
  # Postfix looks, the sasl/ folder of its configuration. Sent through
  # tovrin-cleanup by the command the pages give for it.
  sasl_users_add "$submission_password" alice bob
  submission_service submission >>"$etc/master.cf"
  postconf -P "submission/inet/cleanup_service_name=tovrin-cleanup"
  # As the pages say: each sender owned by its login, so that no user
  # gets another's bounce tags.
  postconf -P "submission/inet/smtpd_sender_login_maps=hash:$etc/sender_logins" \
    "submission/inet/smtpd_sender_restrictions=reject_sender_login_mismatch"
  printf '%s\n' "alice@$domain alice@$domain" "bob@$domain bob@$domain" >"$etc/sender_logins"
  postmap "$etc/sender_logins"
  # The same on another port, through the stock cleanup: untagged, for
  # the load's comparison.
  submission_service "127.0.0.1:$untagged_port" >>"$etc/master.cf"
  # sendmail run by a user hands the mail to the set-gid postdrop, which
  # takes a configuration other than /etc/postfix's only where that one
  # names it.
  put_aside /etc/postfix/main.cf
  mkdir -p /etc/postfix
  echo "alternate_config_directories = $etc" >/etc/postfix/main.cf
  # The test's own: its sender domain (as /etc/mailname gives it on a
  # real host), the outside world at the sink, and quick retries.
  postconf -e "myorigin = $domain" "relayhost = [127.0.0.4]:$sink_port" "default_transport = smtp" \
    "relay_transport = smtp" "minimal_backoff_time = 1s" "maximal_backoff_time = 2s" \
    "queue_run_delay = 1s"
}

system_install
syslog_start
smtp_users_add
tagging_users_add
sink_start requeued@remote.example
configure_postfix
echo "Postfix $(postconf -dh mail_version), stock master.cf, Local only main.cf, the shipped bounce/ lines"
postfix_start

flush_queue() { postqueue -f; }
dsn_count() { grep -c 'sender non-delivery notification' "$log"; }
# Submitted on the host: sendmail as the user, as a mail client runs it.
send_as() { local user=$1 id=$2 to=$3; shift 3; message "$id" | setpriv --reuid="$user" --regid="$user" --init-groups /usr/sbin/sendmail "$@" -- "$to"; }
expect_outgoing_tagging

# Forged mail from outside, on port 25: delivered here, and forwarded out
# by an alias, it leaves as it came.
expect_port_25_untagged

# Bounces judged at RCPT by tovrin-policy, which logs through syslog.
log_only_lines() {
  grep -c "tovrin-policy\[[0-9]*\]: would-refuse reason=untagged-bounce recipient=<alice@$domain> sender=<>" "$syslog_file"
}
# As the pages say: --refuse-untagged-bounces before the secret, and a reload.
refusing_on() {
  sed -i "s|argv=/usr/bin/tovrin-policy |&--refuse-untagged-bounces |" "$etc/master.cf"
  postfix_reload
}
# As the pages say: --log-only=bounces before the secret, and a reload.
log_only_on() {
  sed -i "s|argv=/usr/bin/tovrin-policy |&--log-only=bounces |" "$etc/master.cf"
  postfix_reload
}
log_only_refusals() { grep -c "tovrin-policy\[[0-9]*\]: would-refuse reason=[a-z-]* recipient=<alice[^>]*> sender=<>" "$syslog_file"; }
expect_bounce_judging
echo "Log lines of a bounce accepted, one refused, and one to an untagged address refused:"
grep -E "tovrin-policy\[[0-9]+\]: (accepted reason=good recipient=<alice\+[0-9]|refused reason=[a-z-]* recipient=<alice(\+|@))" "$syslog_file" | tail -n 3 | sed 's/^/    /'
grep "NOQUEUE: reject: RCPT from .*: 550 5.7.1 <alice" "$log" | grep -E "bounce tag refused|untagged address refused" |
  tail -n 2 | sed 's/^/    /'
expect_bounces_log_only
grep "would-refuse" "$syslog_file" | tail -n 1 | sed 's/^/    /'

# The secret unreadable: what is to be tagged waits in the maildrop, and
# leaves tagged once the secret is back: at once with postqueue -f, and
# by itself when pickup looks again, after about a minute.
in_maildrop() { find "$scratch/spool/maildrop" -type f | wc -l; }
expect_maildrop_waits() {
  local id=$1 how=$2 back problems
  problems=$(grep -c 'sender_canonical_maps map lookup problem' "$log")
  chmod 000 /etc/tovrin/secret
  send_as alice "$id" "$id@remote.example"
  wait_until 20 eval '[ "$(grep -c "sender_canonical_maps map lookup problem" "$log")" -gt '"$problems"' ]'
  verdict "secret unreadable: the log says" \
    "$(grep "sender_canonical_maps map lookup problem for alice@$domain" "$log" | tail -n 1 | sed 's/.*warning: [0-9A-F]*: //')" \
    "sender_canonical_maps map lookup problem for alice@$domain -- message not accepted, try again later"
  verdict "... the message kept in the maildrop" "$(in_maildrop)" 1
  verdict "... nothing left for the sink" "$(sink_count "$id")" 0
  expect_others_not_held "$id-other"
  chmod 640 /etc/tovrin/secret

  back=$SECONDS
  [ "$how" = "postqueue -f" ] && postqueue -f
  wait_until 90 eval '[ "$(sink_count '"$id"')" -ge 1 ]'
  echo "  the secret back, $how: the message left $((SECONDS - back)) s later"
  verdict "... tagged" "$(sink_sender "$id" | tagged_for alice)" yes
}
expect_maildrop_waits waiting "postqueue -f"
expect_maildrop_waits waiting-by-itself "nothing done"

# Through the submission service, logged in: tagged; with the secret
# unreadable, the client is answered 451 at the end of DATA, nothing
# leaves, and postmaster hears of it.
verdict "the submission service without logging in: RCPT" \
  "$(run_smtp_cases "$submission_port" --source 127.0.0.1 --transaction anonymous "alice@$domain" anonymous@remote.example | tail -n 1)" 5xx
submit_as() { local login=$1; shift; run_smtp_cases "$submission_port" --source 127.0.0.1 --auth "$login@$domain:$submission_password" --transaction "$@" 2>&1; }
submit() { submit_as alice "$@"; }
verdict "logged in as bob, mail from alice: RCPT" "$(submit_as bob as-another "alice@$domain" as-another@remote.example | tail -n 1)" 5xx
wait_until 10 grep -q "not owned by user bob@$domain" "$log"
verdict "... Postfix says" \
  "$(grep -c "553 5.7.1 <alice@$domain>: Sender address rejected: not owned by user bob@$domain" "$log")" 1
verdict "... nothing left for the sink" "$(sink_count as-another)" 0
verdict "logged in as bob, mail from bob: RCPT" "$(submit_as bob as-bob "bob@$domain" as-bob@remote.example | tail -n 1)" 2xx
wait_sink as-bob
verdict "... leaves tagged" "$(sink_sender as-bob | tagged_for bob)" yes
verdict "through the submission service, logged in: RCPT" "$(submit submitted "alice@$domain" submitted@remote.example | tail -n 1)" 2xx
wait_sink submitted
verdict "... leaves tagged" "$(sink_sender submitted | tagged_for alice)" yes
notices=$(grep -c "from=<double-bounce@" "$log")
problems=$(grep -c "sender_canonical_maps map lookup problem" "$log")
chmod 000 /etc/tovrin/secret
answers=$(submit refused-data "alice@$domain" refused-data@remote.example --data-class 4xx)
echo "$answers" | grep -v '^2xx$'
verdict "... with the secret unreadable: RCPT" "$(echo "$answers" | tail -n 1)" 2xx
verdict "... DATA answered" "$(echo "$answers" | grep -c 'DATA answered: 451 4.3.0 Error: queue file write error')" 1
verdict "... Postfix logs" \
  "$(grep "sender_canonical_maps map lookup problem" "$log" | tail -n +$((problems + 1)) |
    grep -c "postfix/cleanup\[[0-9]*\]: warning: [0-9A-F]*: sender_canonical_maps map lookup problem for alice@$domain -- message not accepted, try again later")" 1
chmod 640 /etc/tovrin/secret
wait_until 20 eval '[ "$(grep -c "from=<double-bounce@" "$log")" -gt '"$notices"' ]'
notice=$(sed -n 's/.* \([0-9A-F]*\): from=<double-bounce@.*/\1/p' "$log" | tail -n 1)
wait_until 20 grep -q " $notice: to=<bob@$domain>, orig_to=<postmaster>" "$log"
verdict "... a notice to postmaster" "$(grep -c " $notice: to=<bob@$domain>, orig_to=<postmaster>" "$log")" 1

# postsuper -r sends queued mail through pickup again, and so through
# tovrin-cleanup: forged mail that came in on port 25, held for a retry,
# then leaves with a good tag for the sender it named.
run_smtp_cases "$port" --transaction forged-requeued "alice@$domain" "fwd2@$domain" >/dev/null
wait_until 30 grep -q 'to=<requeued@remote.example>.*status=deferred' "$log"
postsuper -r ALL 2>/dev/null
flush_queue
wait_sink requeued
verdict "forged mail requeued with postsuper -r: leaves tagged for the sender it named" \
  "$(sink_sender requeued | tagged_for alice)" yes

# The load: bursts of messages from a client that logged in, alternately
# through the tagging submission service and the same service with the
# stock cleanup, timed from the first MAIL to the last message the sink
# kept. Reported, not judged.
burst() {
  local service_port=$1 id=$2 start
  start=$(date +%s%N)
  run_smtp_cases "$service_port" --source 127.0.0.1 --auth "alice@$domain:$submission_password" \
    --burst "$load_burst" "alice@$domain" "$id@remote.example" >/dev/null
  wait_until 120 eval '[ "$(sink_count '"$id"')" -ge '"$load_burst"' ]'
  echo $(($(date +%s%N) - start))
}
load_burst=200 on=0 off=0
for round in 1 2 3 4; do
  if [ $((round % 2)) -eq 1 ]; then
    on=$((on + $(burst "$submission_port" "load-on-$round")))
    off=$((off + $(burst "$untagged_port" "load-off-$round")))
  else
    off=$((off + $(burst "$untagged_port" "load-off-$round")))
    on=$((on + $(burst "$submission_port" "load-on-$round")))
  fi
done
verdict "load: messages tagged, with tagging on and off" \
  "$(grep " <load-on-[0-9]@remote.example>" "$sink_record" | grep -c "^MAIL <alice+") $(grep " <load-off-[0-9]@remote.example>" "$sink_record" | grep -c "^MAIL <alice@")" \
  "$((4 * load_burst)) $((4 * load_burst))"
awk -v n=$((4 * load_burst)) -v on="$on" -v off="$off" 'BEGIN {
  printf "  load: %d messages each way to the sink: tagging on %.0f/s, off %.0f/s, on/off %.3f\n",
    n, n / (on / 1e9), n / (off / 1e9), off / on }'

expect_no_dsn_and_empty_queue
echo "Log lines of a tagged outgoing message:"
grep " $(qid_of sent1): " "$log" | sed 's/^/    /'
finish
