#!/usr/bin/env bash
# tovrin-milter through a real Postfix, Debian's package: Debian's stock
# master.cf and its "Local only" main.cf with the shipped lines of
# examples/postfix/milter/ appended and the commands an administrator
# runs by hand, tovrin installed where the package puts it, and the milter
# started as its shipped units start it, its socket under the queue
# directory. It judges recipients on port 25 (the table of smtp_cases.py
# that the policy service meets too), and tags the envelope sender of
# what is submitted: through the submission service, logged in, and with
# sendmail (non_smtpd_milters). Clients from 127.0.0.2 stand for clients
# from elsewhere; 127.0.0.3 for a server of one's own that mynetworks and
# --trusted name; an SMTP sink on 127.0.0.4 for the outside world.
# Usage: postfix_milter_test.sh BUILD_DIR SOURCE_DIR
mta=postfix uses="smtp counting tagging daemon" port=2525 submission_port=587 submission_password=alices-secret-words
relay_source=127.0.0.3
# shellcheck source=start.sh
source "$(dirname "$0")/start.sh" "$@"

# The milter's socket as the shipped unit names it, under Debian's queue
# directory, is this test's under its own; main.cf names it relative to
# the queue directory, as smtpd and cleanup see it in their chroot.
unit_socket=$(unit_value tovrin-milter.socket ListenStream)
relative=${unit_socket#"$(postconf -dh queue_directory 2>/dev/null)/"}
milter_socket=$spool/$relative

# milter_args ARGS...: TOVRIN_MILTER_ARGS in /etc/default/tovrin, and the
# milter restarted, as the pages say.
base_args="--bounce-domain=$domain --tag-domain=$domain --trusted=127.0.0.3 /etc/tovrin/secret reply"
milter_args() {
  daemon_args tovrin-milter TOVRIN_MILTER_ARGS "$@"
  daemon_start tovrin-milter "$milter_socket"
}

configure_postfix() {
  local empty=$scratch/empty
  : >"$empty"
  configure_stock_postfix "$empty" "$src/examples/postfix/milter/main.cf"
  verdict "main.cf names the milter's socket as the unit puts it" \
    "$(postconf -h tovrin_milter) | $(postconf -h non_smtpd_milters)" \
    "{ unix:$relative, default_action=tempfail } | \$tovrin_milter"
  printf '%s\n' "replies: reply" "confirm: alice" "fwd: outsider@remote.example" "fwd2: requeued@remote.example" \
    "postmaster: bob" "abuse: bob" >"$etc/aliases"
  postalias "$etc/aliases"
  # By hand, as the pages show.
  postconf -e "recipient_delimiter = +-"
  postconf -e "smtpd_relay_restrictions = permit_mynetworks permit_sasl_authenticated reject_unauth_destination"
  postconf -e "mynetworks = 127.0.0.1/32 127.0.0.3/32"
  # The submission service, for clients that log in with SASL (Cyrus,
  # PLAIN, a sasldb where Debian's Postfix looks), outside the chroot,
  # where it reads the sasldb: it finds the milter by the same relative
  # name from the queue directory.
  sasl_users_add "$submission_password" alice bob
  submission_service submission >>"$etc/master.cf"
  # As the pages say: the milter on the submission service, and on port 25
  # in place of tovrin-policy.
  postconf -P "submission/inet/smtpd_milters=\$tovrin_milter"
  postconf -e 'smtpd_milters = $tovrin_milter' 'swap_bangpath = no' 'allow_percent_hack = no'
  postconf -P "submission/inet/smtpd_sender_login_maps=hash:$etc/sender_logins" \
    "submission/inet/smtpd_sender_restrictions=reject_sender_login_mismatch"
  printf '%s\n' "alice@$domain alice@$domain" "bob@$domain bob@$domain" >"$etc/sender_logins"
  postmap "$etc/sender_logins"
  put_aside /etc/postfix/main.cf
  mkdir -p /etc/postfix
  echo "alternate_config_directories = $etc" >/etc/postfix/main.cf
  postconf -e "myorigin = $domain" "relayhost = [127.0.0.4]:$sink_port" "default_transport = smtp" \
    "relay_transport = smtp" "minimal_backoff_time = 1s" "maximal_backoff_time = 2s" \
    "queue_run_delay = 1s"
}

# The milter off (no milter in main.cf) and on again.
milters=
check_off() {
  milters=$(postconf -h smtpd_milters)
  postconf -e "smtpd_milters ="
  postfix_reload
}
check_on() {
  postconf -e "smtpd_milters = $milters"
  postfix_reload
}

# log_only everything|bounces|off: --log-only or --log-only=bounces before
# the milter's other arguments, as the pages say, or neither.
log_only() {
  case $1 in
    everything) milter_args --log-only $base_args ;;
    bounces) milter_args --log-only=bounces $base_args ;;
    off) milter_args $base_args ;;
  esac
}

# 200 SMTP sessions at once, each a round of a good and a forged tag every
# second, while the milter is killed in the middle and started again as
# its socket unit would start it: no good tag refused, no forged one
# accepted, mail deferred while it is away, and answered again once it
# is back.
expect_storm_weathered() {
  local stormed
  postconf -e "default_process_limit = 250" "smtpd_client_connection_count_limit = 250"
  postfix_reload
  run_smtp_cases "$port" --storm 200 8 >"$scratch/storm" 2>"$scratch/storm.err" &
  stormed=$!
  wait_until 120 grep -q "barrier passed" "$scratch/storm.err"
  sleep 2
  kill -9 "$tovrin_milter_pid"
  wait "$tovrin_milter_pid" 2>/dev/null
  sleep 2
  daemon_start tovrin-milter "$milter_socket"
  wait "$stormed"
  echo "  answers while 200 sessions ran: $(cat "$scratch/storm" "$scratch/storm.err")"
  verdict "200 sessions at once, the milter killed and started again: good tags refused, forged accepted" \
    "$(sed -n 's/^good 2xx=[0-9]* 4xx=[0-9]* 5xx=\([0-9]*\) forged 2xx=\([0-9]*\) .*$/\1 \2/p' "$scratch/storm")" "0 0"
  verdict "... some deferred while it was away" \
    "$(sed -n 's/^good 2xx=[0-9]* 4xx=\([0-9]*\) .*/\1/p' "$scratch/storm" | sed 's/^[1-9][0-9]*$/some/')" some
  verdict "... and good tags accepted" \
    "$(sed -n 's/^good 2xx=\([0-9]*\) .*/\1/p' "$scratch/storm" | sed 's/^[1-9][0-9]*$/some/')" some
  verdict "once it is back: a good tag" "$(run_smtp_cases "$port" --rcpt-class "alice@$domain")" 2xx
}

# A milter already there stays: a second one, which guards confirm, is
# set first, and ours added after it with the pages' commands; each
# refuses what it guards.
expect_earlier_milter_kept() {
  local other=$spool/other/milter.sock given
  mkdir -p "$(dirname "$other")"
  systemd-socket-activate -l "$other" setpriv --reuid=tovrin --regid=tovrin --init-groups -- \
    /usr/bin/tovrin-milter /etc/tovrin/secret confirm >>"$scratch/other-milter.log" 2>&1 &
  at_exit "kill $!"
  wait_until 10 test -S "$other"
  chmod 666 "$other"
  postconf -e "smtpd_milters = unix:other/milter.sock" "non_smtpd_milters = unix:other/milter.sock"
  given=$(grep '^    postconf -e "\(non_\)\?smtpd_milters = $(postconf -h \(non_\)\?smtpd_milters) \\$tovrin_milter"$' "$src/README.md" |
    sed 's/^    //')
  verdict "the README's commands that keep the milters there" "$(wc -l <<<"$given")" 2
  eval "$given"
  postfix_reload
  verdict "... the milters after them" "$(postconf -h smtpd_milters) | $(postconf -h non_smtpd_milters)" \
    "unix:other/milter.sock \$tovrin_milter | unix:other/milter.sock \$tovrin_milter"
  verdict "... from a forged sender, confirm@ and reply@ refused by their own milters" \
    "$(run_smtp_cases "$port" --answers-text --answers "confirm@$domain" "reply@$domain" | cut -d' ' -f2-4 | tr '\n' '|')" \
    "550 5.7.1 reply|550 5.7.1 reply|"
  wait_until 10 grep -q "tovrin-milter\[[0-9]*\]: refused reason=no-tag recipient=<confirm@$domain>" "$syslog_file"
  verdict "... each logged" "$(grep -c "tovrin-milter\[[0-9]*\]: refused reason=no-tag recipient=<\(confirm\|reply\)@$domain> sender=<mallory@example.net>" "$syslog_file" | sed 's/^[2-9][0-9]*$/both/')" both
}

# The milter killed: Postfix finds it gone when the client connects and
# answers MAIL 4xx, so nothing unjudged gets in; started again, it
# answers again.
expect_killed_milter_defers() {
  local forged
  forged=reply-$(SENDER=mallory@example.net tovrin-create 3600 '' /etc/tovrin/secret '' | tr a-p b-pa)@$domain
  kill -9 "$tovrin_milter_pid"
  wait "$tovrin_milter_pid" 2>/dev/null
  verdict "the milter killed: a forged tag and an ordinary recipient" \
    "$(run_smtp_cases "$port" --answers "$forged" "alice@$domain" | awk '{print $NF}' | tr '\n' ' ')" "MAIL:4xx MAIL:4xx "
  daemon_start tovrin-milter "$milter_socket"
  verdict "... started again" \
    "$(run_smtp_cases "$port" --answers "$forged" "alice@$domain" | awk '{print $NF}' | tr '\n' ' ')" "5xx 2xx "
}

# Bounces judged at RCPT by the milter (tagging_lib.sh's cases).
log_only_lines() {
  grep -c "tovrin-milter\[[0-9]*\]: would-refuse reason=untagged-bounce recipient=<alice@$domain> sender=<>" "$syslog_file"
}
refusing_on() { milter_args --refuse-untagged-bounces $base_args; }
log_only_on() { milter_args --log-only=bounces $base_args; }
log_only_refusals() { grep -c "tovrin-milter\[[0-9]*\]: would-refuse reason=[a-z-]* recipient=<alice[^>]*> sender=<>" "$syslog_file"; }

# The secret unreadable: mail from sendmail that is to be tagged waits in
# the maildrop (the milter answers 4xx at its end, and pickup tries again),
# and leaves tagged once the secret is back.
in_maildrop() { find "$spool/maildrop" -type f | wc -l; }
expect_maildrop_waits() {
  local id=$1 held
  held=$(grep -c "tovrin-milter\[[0-9]*\]: cannot tag <alice@$domain>" "$syslog_file")
  chmod 000 /etc/tovrin/secret
  send_as alice "$id" "$id@remote.example"
  wait_until 20 eval '[ "$(grep -c "tovrin-milter\[[0-9]*\]: cannot tag <alice@$domain>" "$syslog_file")" -gt '"$held"' ]'
  verdict "secret unreadable: the milter logs" \
    "$(grep "tovrin-milter\[[0-9]*\]: cannot tag <alice@$domain>" "$syslog_file" | tail -n 1 | sed 's/.*: cannot tag/cannot tag/')" \
    "cannot tag <alice@$domain>: unable to read secret: access denied"
  wait_until 10 grep -q "milter-reject: END-OF-MESSAGE from localhost\[127.0.0.1\]: 4.3.0" "$log"
  verdict "... Postfix logs" "$(grep "milter-reject: END-OF-MESSAGE from localhost\[127.0.0.1\]: 4.3.0" "$log" | tail -n 1 | sed 's/.*milter-reject/milter-reject/; s/; from=.*//')" \
    "milter-reject: END-OF-MESSAGE from localhost[127.0.0.1]: 4.3.0 unable to read secret: access denied"
  verdict "... the message kept in the maildrop" "$(in_maildrop)" 1
  verdict "... nothing left for the sink" "$(sink_count "$id")" 0
  expect_others_not_held "$id-other"
  chmod 640 /etc/tovrin/secret
  postqueue -f
  wait_until 90 eval '[ "$(sink_count '"$id"')" -ge 1 ]'
  verdict "... the secret back: leaves tagged" "$(sink_sender "$id" | tagged_for alice)" yes
  verdict "... the maildrop empty" "$(in_maildrop)" 0
}

system_install
syslog_start
smtp_users_add
tagging_users_add
mtail_start "$syslog_file" "$log"
sink_start requeued@remote.example
configure_postfix
milter_args $base_args
at_exit "daemon_stop tovrin-milter"
echo "Postfix $(postconf -dh mail_version), stock master.cf, Local only main.cf, the shipped milter/ lines"
postfix_start
wait_until 20 eval "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null
exec 3>&-

verdict "Postfix waits for a client's next command (smtpd_timeout), half the milter's --idle default" \
  "$(postconf -dxh smtpd_timeout)" 300s
echo "-- at RCPT, on port 25"
run_smtp_cases "$port" && pass "the SMTP cases and the load" || fail "the SMTP cases and the load"
expect_unguarded_unchanged "$port" check_off check_on
verdict "an alias that leads to the mailbox (replies: reply), from elsewhere" \
  "$(run_smtp_cases "$port" --answers "replies@$domain")" "replies@$domain 2xx"
verdict "the reply as the client reads it: the milter's code, enhanced code and phrase, and no prefix" \
  "$(run_smtp_cases "$port" --answers-text --answers "reply@$domain")" "reply@$domain 550 5.7.1 reply tag required"
expect_every_spelling_judged
expect_staged_and_old_keys_accepted "$port"
expect_guard_log_only "$port" "$syslog_file"
expect_reasons_told "$port" "$syslog_file"
expect_counted_as_answered "$port" tovrin-milter
expect_forged_fields_not_counted "$port" tovrin-milter "$syslog_file" "milter-reject: RCPT .*key=secret.old"
expect_killed_milter_defers
expect_storm_weathered
expect_earlier_milter_kept

echo "-- the sender of what leaves"
flush_queue() { postqueue -f; }
dsn_count() { grep -c 'sender non-delivery notification' "$log"; }
send_as() { local user=$1 id=$2 to=$3; shift 3; message "$id" | setpriv --reuid="$user" --regid="$user" --init-groups /usr/sbin/sendmail "$@" -- "$to"; }
send() { message "$3" | /usr/sbin/sendmail -f "$1" -- "$2"; }
expect_local_submission_unchecked
expect_outgoing_tagging
expect_port_25_untagged
expect_bounce_judging
expect_bounces_log_only
log_only off
expect_maildrop_waits waiting

submit_as() { local login=$1; shift; run_smtp_cases "$submission_port" --source 127.0.0.2 --auth "$login@$domain:$submission_password" --transaction "$@" 2>&1; }
verdict "through the submission service, logged in from elsewhere: RCPT" \
  "$(submit_as alice submitted "alice@$domain" submitted@remote.example | tail -n 1)" 2xx
wait_sink submitted
verdict "... leaves tagged" "$(sink_sender submitted | tagged_for alice)" yes
verdict "... a guarded mailbox as recipient, logged in: not judged" \
  "$(submit_as alice to-reply "alice@$domain" "reply@$domain" | tail -n 1)" 2xx
chmod 000 /etc/tovrin/secret
answers=$(submit_as alice refused-data "alice@$domain" refused-data@remote.example --data-class 4xx)
chmod 640 /etc/tovrin/secret
verdict "... with the secret unreadable: DATA answered" \
  "$(echo "$answers" | grep -c 'DATA answered: 451 4.3.0 unable to read secret: access denied')" 1
verdict "... nothing left for the sink" "$(sink_count refused-data)" 0

# postsuper -r sends queued mail through cleanup again, with the client it
# came from: forged mail from port 25, held for a retry, leaves as it came.
run_smtp_cases "$port" --transaction forged-requeued "alice@$domain" "fwd2@$domain" >/dev/null
wait_until 30 grep -q 'to=<requeued@remote.example>.*status=deferred' "$log"
postsuper -r ALL 2>/dev/null
flush_queue
wait_sink requeued
verdict "forged mail requeued with postsuper -r: leaves as it came" "$(sink_sender requeued)" "alice@$domain"

expect_no_dsn_and_empty_queue
echo "Log lines: a recipient refused, and a message tagged:"
grep -m1 'milter-reject: RCPT.*5.7.1' "$log" | sed 's/^/    /'
grep -m1 "tovrin-milter\[[0-9]*\]: refused" "$syslog_file" | sed 's/^/    /'
grep " $(qid_of sent1): " "$log" | sed 's/^/    /'
finish
