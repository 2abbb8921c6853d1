#!/usr/bin/env bash
# Reply tags checked while the client waits, through a real Postfix,
# Debian's package: Debian's stock master.cf and its main.cf for "Local
# only", each with the shipped lines from examples/postfix/ appended and
# the routing line an administrator adds by hand, tovrin installed where
# the package puts it. Postfix's spawn(8) runs tovrin-policy as the user
# tovrin. Clients connect over SMTP from 127.0.0.2, outside mynetworks,
# as a client from elsewhere does; see smtp_cases.py.
# Usage: postfix_smtp_test.sh BUILD_DIR SOURCE_DIR
mta=postfix uses="smtp counting" port=2525
# shellcheck source=start.sh
source "$(dirname "$0")/start.sh" "$@"

configure_postfix() {
  configure_stock_postfix "$src/examples/postfix/master.cf" "$src/examples/postfix/main.cf"
  # An alias that leads to the guarded mailbox.
  echo "replies: reply" >"$etc/aliases"
  postalias "$etc/aliases"
  # By hand, as the pages show: reply-<tag> reaches the user reply, and
  # what is not for this host is refused, not deferred.
  postconf -e "recipient_delimiter = +-"
  postconf -e "smtpd_relay_restrictions = permit_mynetworks permit_sasl_authenticated reject_unauth_destination"
}

# The check off, with the rest of the configuration as it was, and on.
check_off() {
  checked=$(postconf -h smtpd_recipient_restrictions)
  postconf -e "smtpd_recipient_restrictions = ${checked%%, \$tovrin_checks*}"
  postfix_reload
}
check_on() {
  postconf -e "smtpd_recipient_restrictions = $checked"
  postfix_reload
}

# log_only everything|bounces|off: --log-only or --log-only=bounces in
# master.cf's tovrin-policy line, as the pages say, or neither.
log_only() {
  sed -i -e 's| --log-only[=a-z]*||' "$etc/master.cf"
  case $1 in
    everything) sed -i "s|argv=/usr/bin/tovrin-policy |&--log-only |" "$etc/master.cf" ;;
    bounces) sed -i "s|argv=/usr/bin/tovrin-policy |&--log-only=bounces |" "$etc/master.cf" ;;
  esac
  postfix_reload
}

# A mailbox added to master.cf's tovrin-policy line, as the pages say:
# tovrin_checks set anew from that line, and a reload. The new mailbox is
# guarded from then on.
expect_added_mailbox_guarded() {
  local from=mallory@example.net
  sed -i 's|^\(  user=tovrin argv=/usr/bin/tovrin-policy .*\)$|\1 confirm|' "$etc/master.cf"
  postconf -e "$(tovrin-policy --postfix-lines $(postconf -Fh tovrin-policy/unix/command | sed 's/^.* argv=[^ ]* //') | grep '^tovrin_checks =')"
  postfix_reload
  verdict "a mailbox added as the pages say, from a forged sender: confirm+<forged tag>" \
    "$(run_smtp_cases "$port" --answers-from "$from" --answers "confirm+1797724800.abcdefghijklmnopabcd@$domain" | cut -d' ' -f2)" 5xx
  wait_until 10 grep -qF "reason=forged recipient=<confirm+1797724800.abcdefghijklmnopabcd@$domain>" "$syslog_file"
  verdict "... judged by the policy service" \
    "$(grep -cF "reason=forged recipient=<confirm+1797724800.abcdefghijklmnopabcd@$domain>" "$syslog_file")" 1
  verdict "... and confirm@ without a tag" \
    "$(run_smtp_cases "$port" --answers-from "$from" --answers "Confirm@$domain" | cut -d' ' -f2)" 5xx
}

# Postfix folds a local part with Unicode's full case folding before it
# looks it up in its aliases (SMTPUTF8_README: "Postfix does, however,
# casefold domain names and email addresses before matching them"), and
# accepts UTF-8 in a local part with or without SMTPUTF8 in MAIL FROM:
# with subscribe and desk guarded as the pages say to add a mailbox, and
# both aliases of alice, ſubscribe (U+017F, long s) and desK (U+212A,
# Kelvin sign) meet the guard in every such spelling. A good tag passes in
# one, so it is the guard that refuses the others.
expect_unicode_spellings_judged() {
  local from=mallory@example.net good utf8 spelled class said line
  good=$(SENDER=$from tovrin-create 3600 '' /etc/tovrin/secret '')
  sed -i 's|^\(  user=tovrin argv=/usr/bin/tovrin-policy .*\)$|\1 subscribe desk|' "$etc/master.cf"
  postconf -e "$(tovrin-policy --postfix-lines $(postconf -Fh tovrin-policy/unix/command | sed 's/^.* argv=[^ ]* //') | grep '^tovrin_checks =')"
  printf 'subscribe: alice\ndesk: alice\n' >>"$etc/aliases"
  postalias "$etc/aliases"
  postfix_reload
  for utf8 in "" --smtputf8; do
    while IFS='|' read -r spelled class said; do
      spelled=$(spelled_out "$spelled" "$good")
      verdict "$spelled ${utf8:-without SMTPUTF8}, from a forged sender" \
        "$(run_smtp_cases "$port" $utf8 --answers-from "$from" --answers "$spelled" | awk '{print $NF}')" "$class"
      line="$said recipient=<$spelled> sender=<$from>"
      wait_until 10 grep -qF -- "$line" "$syslog_file"
      verdict "... the policy service logged: $said" "$(grep -cF -- "$line" "$syslog_file" | sed 's/^[1-9][0-9]*$/yes/')" yes
    done <<'SPELLINGS'
LONG_Subscribe@DOMAIN|5xx|refused reason=no-tag
LONG_SubLONG_Scribe+x@DOMAIN|5xx|refused reason=malformed
SUBLONG_SCRIBE@DOMAIN|5xx|refused reason=no-tag
desKELVIN@DOMAIN|5xx|refused reason=no-tag
DESKELVIN-GOODx@DOMAIN|5xx|refused reason=malformed
LONG_Subscribe+GOOD@DOMAIN|2xx|accepted reason=good
SPELLINGS
  done
}

# With swap_bangpath = no, Postfix delivers reply+x!y to the mailbox reply,
# its extension x!y. Only reject_unauth_destination with
# allow_untrusted_routing = no refuses it before the guard: allowed, the
# guard refuses it itself.
expect_bang_in_extension_judged() {
  local from=mallory@example.net spelled
  postconf -e "allow_untrusted_routing = yes"
  postfix_reload
  for spelled in "reply+x!y@$domain" "REPLY+!x@$domain"; do
    verdict "$spelled, allow_untrusted_routing = yes, from a forged sender" \
      "$(run_smtp_cases "$port" --answers-from "$from" --answers "$spelled" | awk '{print $NF}')" 5xx
    wait_until 10 grep -qF -- "refused reason=malformed recipient=<$spelled>" "$syslog_file"
    verdict "... judged by the policy service" "$(grep -cF -- "refused reason=malformed recipient=<$spelled>" "$syslog_file")" 1
  done
  postconf -e "allow_untrusted_routing = no"
  postfix_reload
}

# The bang-path and percent forms are relaying to Postfix: refused with
# the relay restrictions the pages give, deferred with Debian's own.
expect_routed_forms_refused() {
  local routed=("$domain!reply@$domain" "reply%$domain@$domain") given
  verdict "routed forms, reject_unauth_destination" \
    "$(run_smtp_cases "$port" --answers "${routed[@]}" | tr '\n' ' ')" \
    "${routed[0]} 5xx ${routed[1]} 5xx "
  given=$(postconf -h smtpd_relay_restrictions)
  postconf -e "smtpd_relay_restrictions = permit_mynetworks permit_sasl_authenticated defer_unauth_destination"
  postfix_reload
  verdict "routed forms, Debian's defer_unauth_destination" \
    "$(run_smtp_cases "$port" --answers "${routed[@]}" | tr '\n' ' ')" \
    "${routed[0]} 4xx ${routed[1]} 4xx "
  postconf -e "smtpd_relay_restrictions = $given"
  postfix_reload
}

# From the host itself, as the pages say: under Debian's mynetworks a
# loopback client passes unchecked; with mynetworks narrowed to
# 127.0.0.1, the pages' Python line from 127.0.0.2 meets the check and
# prints what the pages say it prints.
expect_tried_from_host() {
  local given narrow try
  given=$(postconf -h mynetworks)
  postconf -e "mynetworks = 127.0.0.0/8 [::ffff:127.0.0.0]/104 [::1]/128"
  postfix_reload
  verdict "Debian's mynetworks, from 127.0.0.2: reply@ without a tag" \
    "$(run_smtp_cases "$port" --answers "reply@$domain" | cut -d' ' -f2)" 2xx
  narrow=$(sed -n 's/^    \(postconf -e "mynetworks = [^"]*"\) && postfix reload$/\1/p' "$src/README.md")
  try=$(grep '^    python3 -c .*smtplib' "$src/README.md" | sed -e 's/^    //' -e "s/example\.org/$domain/g" -e "s/\"127.0.0.1\", 25,/\"127.0.0.1\", $port,/")
  verdict "the pages' lines to narrow mynetworks and try" "$([ -n "$narrow" ] && [ -n "$try" ] && echo found)" found
  eval "$narrow"
  postfix_reload
  verdict "... print what the pages say" "$(eval "$try")" \
    "250 (250, b'2.1.0 Ok') (550, b'5.7.1 <reply@$domain>: Recipient address rejected: reply tag required')"
  postconf -e "mynetworks = $given"
  postfix_reload
}

system_install
smtp_users_add
syslog_start
mtail_start "$syslog_file" "$log"
configure_postfix
echo "Postfix $(postconf -dh mail_version), stock master.cf, Local only main.cf, the shipped lines"
postfix_start
wait_until 20 eval "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null
exec 3>&-

run_smtp_cases "$port" && pass "the SMTP cases and the load" || fail "the SMTP cases and the load"
expect_unguarded_unchanged "$port" check_off check_on
expect_routed_forms_refused
verdict "an alias that leads to the mailbox (replies: reply), from elsewhere" \
  "$(run_smtp_cases "$port" --answers "replies@$domain")" "replies@$domain 2xx"
expect_broken_checker_defers "$port" tovrin-policy postfix_reload
expect_staged_and_old_keys_accepted "$port"
# Started with a usage error, it ends before the first reply.
mv /usr/bin/tovrin-policy "$scratch/tovrin-policy.real"
printf '#!/bin/sh\nexec %s /etc/tovrin/secret\n' "$scratch/tovrin-policy.real" >/usr/bin/tovrin-policy
chmod 755 /usr/bin/tovrin-policy
postfix_reload
verdict "tovrin-policy with no mailbox: RCPT" "$(run_smtp_cases "$port" --rcpt-class "alice@$domain")" 4xx
verdict "... Postfix's answer" "$(grep -c 'NOQUEUE: reject: RCPT from unknown\[127.0.0.2\]: 451 4.3.5 .*Server configuration problem' "$log" | sed 's/^[1-9][0-9]*$/some/')" some
mv "$scratch/tovrin-policy.real" /usr/bin/tovrin-policy
postfix_reload
send() { message "$3" | /usr/sbin/sendmail -f "$1" -- "$2"; }
expect_local_submission_unchecked
expect_recipe_behind_check "$port"
expect_every_spelling_judged
expect_guard_log_only "$port" "$syslog_file"
expect_reasons_told "$port" "$syslog_file"
expect_counted_as_answered "$port" tovrin-policy
expect_forged_fields_not_counted "$port" tovrin-policy "$syslog_file" "NOQUEUE: reject: RCPT .*key=secret.old"
expect_added_mailbox_guarded
expect_unicode_spellings_judged
expect_bang_in_extension_judged
expect_tried_from_host

wait_until 30 queue_is_empty
verdict "queue at the end" "$(queue_is_empty && echo empty || echo not-empty)" empty
verdict "bounces the host generated" "$(grep -c 'sender non-delivery notification' "$log")" 0
echo "Log lines, accepted, refused and deferred at RCPT:"
grep -m1 ' postfix/local.*status=sent' "$log" | sed 's/^/    /'
grep -m1 'NOQUEUE: reject: RCPT.*550 5.7.1' "$log" | sed 's/^/    /'
grep -m1 'NOQUEUE: reject: RCPT.*451 4.3.0' "$log" | sed 's/^/    /'
echo "Log lines, a bang path and a percent form refused:"
grep -m1 'NOQUEUE: reject: RCPT.*!reply@' "$log" | sed 's/^/    /'
grep -m1 'NOQUEUE: reject: RCPT.*<reply%' "$log" | sed 's/^/    /'
finish
