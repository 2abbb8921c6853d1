#!/usr/bin/env bash
# What the check costs Postfix, measured through Debian's Postfix started
# here with Debian's stock master.cf and "Local only" main.cf and the
# shipped bounce/ lines, as the README sets it up: the RCPT rate of 8
# clients on 127.0.0.2, sessions of 10 RCPT each, with the check (port
# 2525) and without it (a second smtpd on 2526 whose restrictions end at
# reject_unauth_destination), in turn within one run, both services warm
# and no reload between them, for ordinary recipients (a local mailbox, a
# sender from elsewhere), guarded recipients with good tags, and bounces
# with good bounce tags. Prints the ratio with/without of each round and
# their median; ordinary mail must keep at least 0.95 of its rate.
# Usage: postfix_rate_bench.sh BUILD_DIR SOURCE_DIR [ROUNDS] [SECONDS]
mta=postfix uses="smtp rate" port=2525
# shellcheck source=start.sh
source "$(dirname "$0")/start.sh" "$@"
rounds=${3:-9} seconds=${4:-5}

system_install
smtp_users_add
rate_bench_configure "$src/examples/postfix/bounce/master.cf" "$src/examples/postfix/bounce/main.cf"
# The same smtpd without the check, beside it, chrooted as the stock one is.
printf '%s\n' "127.0.0.1:$((port + 1)) inet n - y - - smtpd" \
  "  -o smtpd_recipient_restrictions=${unchecked// /}" >>"$etc/master.cf"
postfix_start
echo "Postfix $(postconf -dh mail_version), stock master.cf, Local only main.cf, the shipped bounce/ lines"
echo "  without the check: smtpd_recipient_restrictions = $unchecked"

from=carol@other.example
reply=reply-$(SENDER=$from tovrin-create 86400 '' /etc/tovrin/secret '')@$domain
bounced=$(tovrin-tagmap --address="alice@$domain" --arrival="$(date +%s)" /etc/tovrin/secret "$domain")
while IFS='|' read -r kind sender recipient; do
  [ -n "$kind" ] || continue
  rate_ratio "$kind" "$sender" "$recipient" "$port" $((port + 1))
  [ "$kind" = "ordinary recipients" ] && at_least_095 "ordinary recipients"
done <<KINDS
ordinary recipients|$from|alice@$domain
guarded recipients with good tags|$from|$reply
bounces with good bounce tags|<>|$bounced
KINDS
finish
