#!/usr/bin/env bash
# Reply tags checked at RCPT time, through a real Exim, Debian's
# exim4-daemon-light with Debian's own configuration: the shipped routers
# and the macro lines from examples/exim4/localmacros naming the ACL file
# where the package installs it; the ACL asks tovrin-policy, the daemon
# of the shipped units, on its socket, with the arguments of the shipped
# /etc/default/tovrin (policy_daemon_start). Exim listens on 127.0.0.1;
# clients connect from 127.0.0.2, outside relay_from_hosts, as a client
# from elsewhere does; see smtp_cases.py.
# Usage: exim_smtp_test.sh BUILD_DIR SOURCE_DIR
mta=exim uses="smtp counting" port=2525
# shellcheck source=start.sh
source "$(dirname "$0")/start.sh" "$@"


# Exim started afresh with the shipped lines, minus those matching the
# pattern (if any), plus those on standard input.
exim_reconfigure() {
  local unwanted=$1
  exim_stop
  { grep -v -e "${unwanted:-^\$}" "$src/examples/exim4/localmacros"; cat; } | write_localmacros
  update-exim4.conf -d "$confdir" -o "$conf" || exit 1
  exim_start
}
# log_only everything|bounces|off: --log-only or --log-only=bounces in
# /etc/default/tovrin, as the pages say, or neither.
log_only() {
  case $1 in
    everything) policy_args --log-only /etc/tovrin/secret reply ;;
    bounces) policy_args --log-only=bounces /etc/tovrin/secret reply ;;
    off) policy_args /etc/tovrin/secret reply ;;
  esac
}
check_off() { exim_reconfigure '^CHECK_RCPT_LOCAL_ACL_FILE' </dev/null; }
check_on() { exim_reconfigure '' </dev/null; }

# A stand-in for the daemon on its socket, one run of the script
# SCRIPT a connection, its standard input and output the connection.
odd_service_start() {
  printf '#!/bin/sh\n%s\n' "$1" >"$scratch/odd-policy"
  chmod 755 "$scratch/odd-policy"
  rm -f "$policy_socket"
  systemd-socket-activate -l "$policy_socket" --accept --inetd "$scratch/odd-policy" >/dev/null 2>&1 &
  odd_service=$!
  wait_until 10 test -S "$policy_socket"
  chmod 666 "$policy_socket"
}
odd_service_stop() {
  kill "$odd_service"
  wait "$odd_service" 2>/dev/null
}

# The ACL only asks, and holds the mail whenever it cannot read an answer:
# the daemon stopped, one that answers what no rule says, or one that
# answers nothing within 5 seconds.
expect_unanswered_defers() {
  local started
  policy_daemon_stop
  verdict "tovrin-policy stopped: RCPT" "$(run_smtp_cases "$port" --rcpt-class "alice@$domain")" 4xx
  verdict "... an unguarded recipient too" "$(run_smtp_cases "$port" --answers "alice@$domain")" "alice@$domain 4xx"
  odd_service_start 'printf "action=OK\\n\\n"; cat >/dev/null'
  verdict "a service that answers what the ACL cannot read: RCPT" \
    "$(run_smtp_cases "$port" --answers-text --answers "alice@$domain" | cut -d' ' -f2-)" \
    "451 4.3.0 tovrin answered what Exim cannot read"
  odd_service_stop
  odd_service_start 'exec sleep 30'
  started=$SECONDS
  verdict "a service that answers nothing: RCPT" \
    "$(run_smtp_cases "$port" --answers-text --answers "alice@$domain" | cut -d' ' -f2-)" \
    "451 4.3.0 tovrin cannot be asked now"
  verdict "... after 5 to 10 seconds" "$(((SECONDS - started) >= 5 && (SECONDS - started) <= 10))" 1
  odd_service_stop
  policy_daemon_start
}

# 200 sessions at once (Exim takes 20, and queues 20 more, unless
# smtp_accept_max and smtp_connect_backlog say otherwise),
# each presenting a good tag and a forged one for 8 seconds, while
# tovrin-policy is killed in the middle and started again as the socket
# unit would start it: no good tag refused, no forged one accepted, mail
# deferred while the service is away, and answered again once it is back.
expect_storm_weathered() {
  local stormed
  printf 'smtp_accept_max = 400\nsmtp_connect_backlog = 256\n' | exim_reconfigure ''
  run_smtp_cases "$port" --storm 200 8 >"$scratch/storm" 2>"$scratch/storm.err" &
  stormed=$!
  wait_until 120 grep -q "barrier passed" "$scratch/storm.err"
  sleep 2
  kill -9 "$policy_daemon_pid"
  wait "$policy_daemon_pid" 2>/dev/null
  policy_daemon_pid=
  sleep 2
  policy_daemon_start
  wait "$stormed"
  echo "  answers while 200 sessions ran: $(cat "$scratch/storm" "$scratch/storm.err")"
  verdict "200 sessions at once, tovrin-policy killed and started again: good tags refused, forged accepted" \
    "$(sed -n 's/^good 2xx=[0-9]* 4xx=[0-9]* 5xx=\([0-9]*\) forged 2xx=\([0-9]*\) .* other=\([0-9]*\).*$/\1 \2 \3/p' "$scratch/storm")" "0 0 0"
  verdict "... some deferred while it was away" \
    "$(sed -n 's/^good 2xx=[0-9]* 4xx=\([0-9]*\) .*/\1/p' "$scratch/storm" | sed 's/^[1-9][0-9]*$/some/')" some
  verdict "... and good tags accepted" \
    "$(sed -n 's/^good 2xx=\([0-9]*\) .*/\1/p' "$scratch/storm" | sed 's/^[1-9][0-9]*$/some/')" some
  verdict "once it is back: a good tag" "$(run_smtp_cases "$port" --rcpt-class "alice@$domain")" 2xx
  check_on
}

# Exim lower-cases a local part in ASCII alone (caseful_local_part off)
# and looks users and aliases up byte for byte, so ſubscribe (U+017F, long
# s) and desK (U+212A, Kelvin sign) reach no one: Debian's verify =
# recipient refuses them as unrouteable before the guard, while the guard
# judges subscribe and desk, users here, in ASCII. The same with SMTPUTF8
# in MAIL FROM, which this Exim supports and Debian does not advertise
# (smtputf8_advertise_hosts, turned on here for it). A local part with "!"
# Debian's ACL refuses as restricted characters, reply+x!y too.
expect_unicode_and_bang_refused() {
  local from=mallory@example.net good utf8 spelled class said first
  user_add subscribe
  user_add desk
  good=$(SENDER=$from tovrin-create 3600 '' /etc/tovrin/secret '')
  for utf8 in "" --smtputf8; do
    printf 'TOVRIN_MAILBOXES = reply : subscribe : desk\n%s\n' "${utf8:+MAIN_SMTPUTF8_ADVERTISE_HOSTS = *}" |
      exim_reconfigure '^TOVRIN_MAILBOXES'
    policy_args /etc/tovrin/secret reply subscribe desk
    first=$(($(wc -l <"$log") + 1))
    while IFS='|' read -r spelled class said; do
      spelled=$(spelled_out "$spelled" "$good")
      verdict "$spelled ${utf8:-without SMTPUTF8}, from a forged sender" \
        "$(run_smtp_cases "$port" $utf8 --answers-from "$from" --answers "$spelled" | awk '{print $NF}')" "$class"
      [ -n "$said" ] || continue
      said_since() { tail -n +"$first" "$log" | grep -cF -- "rejected RCPT <$spelled>: $said"; }
      wait_until 10 eval '[ "$(said_since)" -ge 1 ]'
      verdict "... Exim says: $said" "$(said_since)" 1
    done <<'SPELLINGS'
LONG_Subscribe@DOMAIN|5xx|Unrouteable address
LONG_SubLONG_Scribe+GOOD@DOMAIN|5xx|Unrouteable address
SUBLONG_SCRIBE@DOMAIN|5xx|Unrouteable address
desKELVIN@DOMAIN|5xx|Unrouteable address
DESKELVIN-GOOD@DOMAIN|5xx|Unrouteable address
Subscribe@DOMAIN|5xx|5.7.1 reply tag required
Subscribe+GOOD@DOMAIN|2xx|
desk-GOOD@DOMAIN|2xx|
reply+x!y@DOMAIN|5xx|restricted characters in address
SPELLINGS
  done
  check_on
  policy_args /etc/tovrin/secret reply
}

system_install
smtp_users_add
# Exim asks; only tovrin-policy reads the secret.
verdict "Exim's user is not in group tovrin" "$(id -nG Debian-exim | tr ' ' '\n' | grep -cx tovrin)" 0
syslog_start
configure_exim <"$src/examples/exim4/localmacros"
mtail_start "$syslog_file" "$log"
echo "$(exim4 -C "$conf" -bV | head -n 1), Debian's configuration, the shipped ACL"
policy_daemon_start
at_exit policy_daemon_stop
exim_start

run_smtp_cases "$port" && pass "the SMTP cases and the load" || fail "the SMTP cases and the load"
expect_unguarded_unchanged "$port" check_off check_on
expect_unanswered_defers
expect_staged_and_old_keys_accepted "$port"
send() { message "$3" | /usr/sbin/sendmail -C "$conf" -f "$1" -- "$2"; }
expect_local_submission_unchecked
expect_recipe_behind_check "$port"
expect_guard_log_only "$port" "$syslog_file"
expect_reasons_told "$port" "$syslog_file"
expect_counted_as_answered "$port" tovrin-policy
expect_forged_fields_not_counted "$port" tovrin-policy "$syslog_file" 'F=<.*key=secret.old.* rejected RCPT'
expect_unicode_and_bang_refused
expect_storm_weathered

wait_until 30 eval '[ "$(queue_count)" -eq 0 ]'
verdict "queue at the end" "$(queue_count)" 0
verdict "bounces the host generated" "$(grep -c ' <= <> R=' "$log")" 0
echo "Log lines, accepted, refused and deferred at RCPT:"
grep -m1 ' => reply <reply-' "$log" | sed 's/^/    /'
grep -m1 'rejected RCPT.*reply tag refused' "$log" | sed 's/^/    /'
grep -m1 'temporarily rejected RCPT.*reply tag cannot be checked now' "$log" | sed 's/^/    /'
echo "Log lines, no tag, a bang path, and tovrin-policy unreachable:"
grep -m1 'rejected RCPT.*reply tag required' "$log" | sed 's/^/    /'
grep -m1 'rejected RCPT.*!reply@' "$log" | sed 's/^/    /'
grep -m1 'rejected RCPT.*tovrin cannot be asked now' "$log" | sed 's/^/    /'
finish
