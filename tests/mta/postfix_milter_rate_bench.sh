#!/usr/bin/env bash
# What the milter costs Postfix, measured through Debian's Postfix started
# here with Debian's stock master.cf and "Local only" main.cf, tovrin-milter
# started as its units start it with the bounce and tag domain: the RCPT
# rate of 8 clients on 127.0.0.2, sessions of 10 RCPT each, with tovrin
# (port 2525) and without (a second smtpd on 2526 whose restrictions end at
# reject_unauth_destination, with no milter), in turn within one run.
# First as the README recommends: the policy service judges port 25 with
# the shipped bounce/ lines, the milter only tags, with the shipped
# milter/ lines (non_smtpd_milters); ordinary recipients (a local mailbox,
# a sender from elsewhere) must keep at least 0.95 of their rate. Then
# with the milter judging port 25 in place of the policy service, as the
# README gives it: ordinary recipients, guarded ones with good tags and
# bounces with good bounce tags, each reported; and ordinary recipients
# once more with a floor milter in its place (bench/service_floor.cc, the
# same daemon core answering "continue" to every recipient), which shows
# what any milter costs Postfix. Prints the ratio with/without of each
# round and their median.
# Usage: postfix_milter_rate_bench.sh BUILD_DIR SOURCE_DIR [ROUNDS] [SECONDS]
mta=postfix uses="smtp rate daemon" port=2525
# shellcheck source=start.sh
source "$(dirname "$0")/start.sh" "$@"
rounds=${3:-9} seconds=${4:-5}

system_install
smtp_users_add
rate_bench_configure "$src/examples/postfix/bounce/master.cf" "$src/examples/postfix/bounce/main.cf"
sed "s/example\.org/$domain/g" "$src/examples/postfix/milter/main.cf" >>"$etc/main.cf"
# The same smtpd without tovrin, beside it, chrooted as the stock one is.
printf '%s\n' "127.0.0.1:$((port + 1)) inet n - y - - smtpd" \
  "  -o smtpd_recipient_restrictions=${unchecked// /}" "  -o smtpd_milters=" >>"$etc/master.cf"
unit_socket=$(unit_value tovrin-milter.socket ListenStream)
daemon_args tovrin-milter TOVRIN_MILTER_ARGS "--bounce-domain=$domain --tag-domain=$domain /etc/tovrin/secret reply"
daemon_start tovrin-milter "$spool/${unit_socket#"$(postconf -dh queue_directory 2>/dev/null)/"}"
at_exit "daemon_stop tovrin-milter"
postfix_start
echo "Postfix $(postconf -dh mail_version), stock master.cf, Local only main.cf, the shipped bounce/ and milter/ lines"

from=carol@other.example
echo "-- the policy service judges port 25, the milter tags"
rate_ratio "ordinary recipients" "$from" "alice@$domain" "$port" $((port + 1))
at_least_095 "ordinary recipients"

echo "-- the milter judges port 25"
postconf -e 'smtpd_milters = $tovrin_milter' "smtpd_recipient_restrictions = $unchecked"
postfix_reload
reply=reply-$(SENDER=$from tovrin-create 86400 '' /etc/tovrin/secret '')@$domain
bounced=$(tovrin-tagmap --address="alice@$domain" --arrival="$(date +%s)" /etc/tovrin/secret "$domain")
while IFS='|' read -r kind sender recipient; do
  [ -n "$kind" ] || continue
  rate_ratio "$kind" "$sender" "$recipient" "$port" $((port + 1))
done <<KINDS
ordinary recipients|$from|alice@$domain
guarded recipients with good tags|$from|$reply
bounces with good bounce tags|<>|$bounced
KINDS

echo "-- a floor milter on port 25, which judges nothing"
milter_socket=$spool/${unit_socket#"$(postconf -dh queue_directory 2>/dev/null)/"}
daemon_stop tovrin-milter
rm -f "$milter_socket"
systemd-socket-activate -l "$milter_socket" setpriv --reuid=tovrin --regid=tovrin --init-groups -- \
  "$build/bench/service-floor" milter-daemon /etc/tovrin/secret "$milter_socket" >>"$scratch/floor.log" 2>&1 &
at_exit "kill $!"
wait_until 10 test -S "$milter_socket"
chown tovrin:postfix "$milter_socket"
chmod 660 "$milter_socket"
rate_ratio "ordinary recipients, the floor milter" "$from" "alice@$domain" "$port" $((port + 1))
finish
