#!/usr/bin/env bash
# What the check costs Exim, measured through Debian's Exim started here
# with Debian's configuration and the shipped lines, as the README sets it
# up: the ACL asks tovrin-policy, the daemon of the shipped units, about
# every verified recipient. The RCPT rate of 8 clients on 127.0.0.2,
# sessions of 10 RCPT each, with the check (port 2525) and without it (a
# second Exim daemon on 2526 whose configuration lacks only the
# CHECK_RCPT_LOCAL_ACL_FILE line), in turn within one run, both daemons
# warm, for ordinary recipients (a local mailbox, a sender from elsewhere)
# and guarded recipients with good tags. Every recipient is judged, so
# each must keep at least 0.95 of its rate.
# Usage: exim_rate_bench.sh BUILD_DIR SOURCE_DIR [ROUNDS] [SECONDS]
mta=exim uses="smtp rate" port=2525
# shellcheck source=start.sh
source "$(dirname "$0")/start.sh" "$@"
rounds=${3:-9} seconds=${4:-5}

system_install
smtp_users_add
syslog_start
configure_exim <"$src/examples/exim4/localmacros"
policy_daemon_start
at_exit policy_daemon_stop
exim_start

# The same configuration without the check, served beside it.
unchecked_conf=$scratch/exim4-unchecked.conf
grep -v '^CHECK_RCPT_LOCAL_ACL_FILE' "$confdir/exim4.conf.localmacros" >"$scratch/unchecked.localmacros"
cp "$scratch/unchecked.localmacros" "$confdir/exim4.conf.localmacros"
update-exim4.conf -d "$confdir" -o "$unchecked_conf" || exit 1
echo "$unchecked_conf" >>/etc/exim4/trusted_configs
exim4 -C "$unchecked_conf" -bd -oX $((port + 1)) -oP "$scratch/exim-unchecked.pid" || exit 1
at_exit 'kill "$(cat "$scratch/exim-unchecked.pid")"'
wait_until 20 eval "exec 3<>/dev/tcp/127.0.0.1/$((port + 1))" 2>/dev/null
exec 3>&-
echo "$(exim4 -C "$conf" -bV | head -n 1), Debian's configuration, the shipped lines"

from=carol@other.example
reply=reply-$(SENDER=$from tovrin-create 86400 '' /etc/tovrin/secret '')@$domain
while IFS='|' read -r kind sender recipient; do
  rate_ratio "$kind" "$sender" "$recipient" "$port" $((port + 1))
  at_least_095 "$kind"
done <<KINDS
ordinary recipients|$from|alice@$domain
guarded recipients with good tags|$from|$reply
KINDS
finish
