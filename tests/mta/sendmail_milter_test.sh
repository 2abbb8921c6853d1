#!/usr/bin/env bash
# tovrin-milter through a real Sendmail, Debian's sendmail-bin: Debian's
# sendmail.mc and submit.mc with the shipped lines of examples/sendmail/,
# tovrin installed where the package puts it, and the milter started as
# its shipped units start it with the Sendmail drop-in. It judges
# recipients at RCPT and tags the sender of what the host's users submit,
# which reaches the daemon over SMTP from 127.0.0.1. Clients from
# 127.0.0.2 stand for clients from elsewhere; an SMTP sink on 127.0.0.4
# for the outside world.
# Usage: sendmail_milter_test.sh BUILD_DIR SOURCE_DIR
mta=sendmail uses="smtp tagging daemon" port=2525
# shellcheck source=start.sh
source "$(dirname "$0")/start.sh" "$@"

dropin=tovrin-milter-sendmail.conf
milter_socket=$(unit_value tovrin-milter.socket ListenStream "$dropin")
base_args="--bounce-domain=$domain --tag-domain=$domain /etc/tovrin/secret reply"
milter_args() {
  daemon_args tovrin-milter TOVRIN_MILTER_ARGS "$@"
  daemon_start tovrin-milter "$milter_socket" "$dropin"
}

# What a client from elsewhere is answered at RCPT, code and text, from
# SENDER (<> for a bounce) for each recipient.
said() {
  local from=$1
  shift
  run_smtp_cases "$port" --answers-from "$from" --answers-text --answers "$@" | cut -d' ' -f2- | tr '\n' '|'
}

# The guarded mailbox in the spellings Sendmail delivers to it, from a
# forged sender; a good tag passes. Each decision is logged.
expect_guard() {
  local from=mallory@example.net good forged
  good=$(SENDER=$from tovrin-create 3600 '' /etc/tovrin/secret '')
  forged=$(tr a-p b-pa <<<"$good")
  verdict "from a forged sender: reply@, REPLY@, \"reply\"@, reply+<forged tag>@" \
    "$(said "$from" "reply@$domain" "REPLY@$domain" "\"reply\"@$domain" "reply+$forged@$domain")" \
    "550 5.7.1 <reply@$domain>... reply tag required|550 5.7.1 <REPLY@$domain>... reply tag required|550 5.7.1 <\"reply\"@$domain>... reply tag required|550 5.7.1 <reply+$forged@$domain>... reply tag refused|"
  verdict "... reply+<good tag>@ and alice@" "$(said "$from" "reply+$good@$domain" "alice@$domain" | sed 's/ <[^>]*>\.\.\.//g')" \
    "250 2.1.5 Recipient ok|250 2.1.5 Recipient ok|"
  wait_until 10 grep -q "tovrin-milter\[[0-9]*\]: accepted reason=good recipient=<reply+$good@$domain>" "$syslog_file"
  verdict "... each decision logged by tovrin-milter" \
    "$(grep -c "tovrin-milter\[[0-9]*\]: \(refused reason=no-tag recipient=<\(reply\|REPLY\|reply\)@$domain>\|refused reason=forged recipient=<reply+$forged@$domain>\|accepted reason=good recipient=<reply+$good@$domain>\) sender=<$from> client=127.0.0.2" "$syslog_file")" 5
}

# Bounces from elsewhere: a good bounce tag passes, a forged one is
# refused, an untagged one logged only, then refused once the pages'
# option is given; postmaster takes untagged bounces all the same.
expect_bounces() {
  local tag good forged
  tag=$(tovrin-tagmap --address="alice@$domain" --arrival="$(date +%s)" --mailbox=reply /etc/tovrin/secret "$domain" |
    sed "s/^alice+//; s/@$domain\$//")
  good=alice+$tag@$domain
  forged=alice+$(tr a-p b-pa <<<"$tag")@$domain
  verdict "bounces to alice+<bounce tag>, alice+<forged tag>, alice untagged, postmaster" \
    "$(said "<>" "$good" "$forged" "alice@$domain" "postmaster@$domain" | sed 's/ <[^>]*>\.\.\.//g')" \
    "250 2.1.5 Recipient ok|550 5.7.1 bounce tag refused|250 2.1.5 Recipient ok|250 2.1.5 Recipient ok|"
  wait_until 10 grep -q "tovrin-milter\[[0-9]*\]: would-refuse reason=untagged-bounce recipient=<alice@$domain> sender=<>" "$syslog_file"
  verdict "... the untagged one logged as it would be refused" \
    "$(grep -c "tovrin-milter\[[0-9]*\]: would-refuse reason=untagged-bounce recipient=<alice@$domain> sender=<>" "$syslog_file")" 1
  milter_args --refuse-untagged-bounces $base_args
  verdict "refusing untagged bounces: to alice untagged, postmaster" \
    "$(said "<>" "alice@$domain" "postmaster@$domain" | sed 's/ <[^>]*>\.\.\.//g')" \
    "550 5.7.1 bounce to an untagged address refused|250 2.1.5 Recipient ok|"
  milter_args $base_args
}

# Submitted on the host, as a mail client runs sendmail: tagged, and a
# guarded mailbox among the recipients is not judged: the daemon accepts
# a forged tag from the submission program.
send_as() { local user=$1 id=$2 to=$3; shift 3; message "$id" | setpriv --reuid="$user" --regid="$user" --init-groups /usr/sbin/sendmail "$@" -- "$to"; }
expect_submissions_tagged() {
  send_as alice sent1 sent1@remote.example
  wait_sink sent1
  verdict "alice's message, submitted with sendmail: leaves tagged" "$(sink_sender sent1 | tagged_for alice)" yes
  echo "  as $(sink_sender sent1)"
  send_as alice other other@remote.example -f carol@other.example
  send_as alice null null@remote.example -f '<>'
  send_as reply guarded guarded@remote.example
  for id in other null guarded; do wait_sink "$id"; done
  verdict "a sender of another domain, the null sender, the guarded mailbox: as they came" \
    "$(sink_sender other) $(sink_sender null) $(sink_sender guarded)" "carol@other.example  reply@$domain"
  local forged decisions
  decisions=$(grep -c "tovrin-milter\[" "$syslog_file")
  forged=reply+$(SENDER=alice@$domain tovrin-create 3600 '' /etc/tovrin/secret '' | tr a-p b-pa)@$domain
  send_as alice to-reply "$forged"
  wait_until 20 grep -q "to=$forged, .*stat=Sent (.* Message accepted for delivery)" "$syslog_file"
  verdict "a forged tag submitted on the host: accepted" \
    "$(grep -c "to=$forged, .*stat=Sent (.* Message accepted for delivery)" "$syslog_file")" 1
  verdict "... not judged" "$(($(grep -c "tovrin-milter\[" "$syslog_file") - decisions))" 0
}

# The secret unreadable: what is to be tagged waits in the submission
# program's queue (Sendmail answers it 451), nothing leaves untagged and
# nothing bounces; with the secret back, a queue run sends it tagged.
expect_submission_waits() {
  chmod 000 /etc/tovrin/secret
  send_as alice waiting waiting@remote.example
  wait_until 20 grep -q "tovrin-milter\[[0-9]*\]: cannot tag <alice@$domain>" "$syslog_file"
  verdict "secret unreadable: the milter logs" \
    "$(grep "tovrin-milter\[[0-9]*\]: cannot tag <alice@$domain>" "$syslog_file" | tail -n 1 | sed 's/.*: cannot tag/cannot tag/')" \
    "cannot tag <alice@$domain>: unable to read secret: access denied"
  wait_until 20 grep -q "Milter: data, reject=451 4.3.0 unable to read secret: access denied" "$syslog_file"
  verdict "... Sendmail answers the submission" \
    "$(grep -c "Milter: data, reject=451 4.3.0 unable to read secret: access denied" "$syslog_file")" 1
  verdict "... kept in the submission queue" "$(find /var/spool/mqueue-client -type f -name 'qf*' | wc -l)" 1
  verdict "... nothing left for the sink" "$(sink_count waiting)" 0
  chmod 640 /etc/tovrin/secret
  /usr/sbin/sendmail -Ac -q
  wait_until 60 eval '[ "$(sink_count waiting)" -ge 1 ]'
  verdict "... the secret back, a queue run: leaves tagged" "$(sink_sender waiting | tagged_for alice)" yes
}

# The milter killed: Sendmail (F=T) answers 4xx and lets nothing in
# unjudged; started again, it answers again.
expect_killed_milter_defers() {
  local forged
  forged=reply+$(SENDER=mallory@example.net tovrin-create 3600 '' /etc/tovrin/secret '' | tr a-p b-pa)@$domain
  kill -9 "$tovrin_milter_pid"
  wait "$tovrin_milter_pid" 2>/dev/null
  verdict "the milter killed: a forged tag and an ordinary recipient" \
    "$(run_smtp_cases "$port" --answers "$forged" "alice@$domain" | awk '{print $NF}' | tr '\n' ' ')" "MAIL:4xx MAIL:4xx "
  milter_args $base_args
  verdict "... started again" \
    "$(run_smtp_cases "$port" --answers "$forged" "alice@$domain" | awk '{print $NF}' | tr '\n' ' ')" "5xx 2xx "
}

system_install
syslog_start
smtp_users_add
tagging_users_add
sink_start
sendmail_host_qualify
configure_sendmail "$milter_socket"
sendmail_queues_aside
milter_args $base_args
at_exit "daemon_stop tovrin-milter"
sendmail_start
echo "Sendmail $(/usr/sbin/sendmail -d0.1 -bt </dev/null 2>/dev/null | sed -n 's/^Version //p'), Debian's sendmail.mc and submit.mc, the shipped lines"

verdict "Debian's Sendmail waits for a client's next command (Timeout.command), half the milter's --idle default" \
  "$(grep -c '^O Timeout.command=5m$' "$etc/sendmail.cf")" 1
expect_guard
expect_bounces
expect_submissions_tagged
expect_submission_waits
expect_killed_milter_defers
verdict "bounces Sendmail made" "$(grep -c 'DSN: ' "$syslog_file")" 0
echo "Log lines: a recipient refused, and a message tagged:"
grep -m1 "Milter: to=<reply@$domain>, reject=550" "$syslog_file" | sed 's/^/    /'
grep -m1 "Milter (tovrin) chgfrom: <alice+" "$syslog_file" | sed 's/^/    /'
finish
