#!/usr/bin/env bash
# The envelope sender of outgoing mail tagged through a real Postfix,
# Debian's package: Debian's stock master.cf and its "Local only" main.cf,
# with the shipped lines of examples/postfix/bounce/ appended (example.org
# replaced by the test's domain) and the commands an administrator runs by
# hand, tovrin installed where the package puts it. An SMTP sink on
# 127.0.0.4 (sink.py) stands for the outside world, reached through
# relayhost, and records each envelope.
# Usage: postfix_tagging_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(realpath "$1") src=$(realpath "$2")
[ "$(id -u)" -eq 0 ] || { echo "postfix_tagging_test: needs root, to start Postfix and install" >&2; exit 1; }
command -v postfix >/dev/null || { echo "postfix_tagging_test: Postfix is not installed" >&2; exit 1; }
# shellcheck source=lib.sh
source "$src/tests/mta/lib.sh"
# shellcheck source=postfix_lib.sh
source "$src/tests/mta/postfix_lib.sh"
# shellcheck source=smtp_lib.sh
source "$src/tests/mta/smtp_lib.sh"
port=2525 mta=postfix
# shellcheck source=tagging_lib.sh
source "$src/tests/mta/tagging_lib.sh"

configure_postfix() {
  configure_stock_postfix "$src/examples/postfix/bounce/master.cf" "$src/examples/postfix/bounce/main.cf"
  # Mail for fwd leaves again, forwarded by local(8).
  echo "fwd: outsider@remote.example" >"$etc/aliases"
  postalias "$etc/aliases"
  # By hand, as the pages show.
  postconf -e "recipient_delimiter = +-"
  postconf -e "smtpd_relay_restrictions = permit_mynetworks permit_sasl_authenticated reject_unauth_destination"
  postconf -P "pickup/unix/cleanup_service_name=tovrin-cleanup"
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
smtp_users_add
tagging_users_add
sink_start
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
  chmod 640 /etc/tovrin/secret
  back=$SECONDS
  [ "$how" = "postqueue -f" ] && postqueue -f
  wait_until 90 eval '[ "$(sink_count '"$id"')" -ge 1 ]'
  echo "  the secret back, $how: the message left $((SECONDS - back)) s later"
  verdict "... tagged" "$(sink_sender "$id" | tagged_for alice)" yes
}
expect_maildrop_waits waiting "postqueue -f"
expect_maildrop_waits waiting-by-itself "nothing done"

expect_no_dsn_and_empty_queue
echo "Log lines of a tagged outgoing message:"
grep " $(qid_of sent1): " "$log" | sed 's/^/    /'
finish
