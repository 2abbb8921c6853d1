# Shared by the tests through a real Postfix (postfix_test.sh,
# postfix_smtp_test.sh): its configuration, queue and log in the scratch
# tree, starting, stopping and reloading it, and its queue. Sourced after
# lib.sh.

# The instance the functions below work on: its configuration, queue,
# data and log, and the address its smtp service listens on. A test of
# several instances sets these anew for each.
etc=$scratch/postfix
log=$scratch/maillog
spool=$scratch/spool
data=$scratch/lib
listen=127.0.0.1
# Postfix's own commands (sendmail, postqueue, postconf) read this.
export MAIL_CONFIG=$etc

postfix_start() {
  if ! postfix -c "$etc" start >/dev/null 2>&1; then
    echo "postfix_test: Postfix did not start:" >&2
    script -qc "postfix -c $etc check" /dev/null >&2
    cat "$log" >&2 2>/dev/null
    exit 1
  fi
  at_exit "postfix_stop '$etc' '$spool'"
  wait_until 20 grep -q 'daemon started' "$log"
}
# postfix_stop [ETC SPOOL]: this instance, or the one named.
postfix_stop() {
  local config=${1:-$etc} queue=${2:-$spool} pid
  pid=$(cat "$queue/pid/master.pid" 2>/dev/null | tr -d ' ')
  postfix -c "$config" stop >/dev/null 2>&1
  [ -n "$pid" ] && wait_until 30 eval "! kill -0 $pid 2>/dev/null"
}
postfix_reload() {
  local reloads
  reloads=$(grep -c 'reload --' "$log")
  postfix -c "$etc" reload >/dev/null 2>&1
  wait_until 20 eval '[ "$(grep -c "reload --" "$log")" -gt '"$reloads"' ]'
}

# configure_stock_postfix MASTER_LINES MAIN_LINES: Debian's stock
# master.cf with the smtp service on $listen:$port, and main.cf as
# Debian's installer writes it for "Local only", each with the shipped
# lines appended as they stand but for example.org, which becomes the
# test's domain; then the test's own queue, log and Maildirs, with only
# 127.0.0.1 trusted, so that clients from 127.0.0.2 stand for clients from
# elsewhere.
configure_stock_postfix() {
  local master_lines=$1 main_lines=$2
  mkdir -p "$etc" "$spool" "$data"
  chown postfix "$data"
  {
    sed "s/^smtp      inet /$listen:$port inet /" /usr/share/postfix/master.cf.dist
    sed "s/example\.org/$domain/g" "$master_lines"
  } >"$etc/master.cf"
  {
    cat /usr/share/postfix/main.cf.debian
    cat <<CF
smtpd_relay_restrictions = permit_mynetworks permit_sasl_authenticated defer_unauth_destination
myhostname = mail.$domain
alias_maps =
alias_database =
mydestination = \$myhostname, $domain, localhost
relayhost =
mynetworks = 127.0.0.0/8 [::ffff:127.0.0.0]/104 [::1]/128
mailbox_size_limit = 0
recipient_delimiter = +
inet_interfaces = loopback-only
default_transport = error
relay_transport = error
inet_protocols = all
CF
    sed "s/example\.org/$domain/g" "$main_lines"
  } >"$etc/main.cf"
  : >"$etc/aliases"
  postconf -c "$etc" -e "queue_directory = $spool" "data_directory = $data" \
    "maillog_file = $log" "maillog_file_prefixes = $scratch" "mynetworks = 127.0.0.1/32" \
    "inet_protocols = ipv4" "home_mailbox = Maildir/" \
    "alias_maps = hash:$etc/aliases" "alias_database = hash:$etc/aliases"
  postalias "$etc/aliases"
}

# submission_service LISTEN: master.cf's lines for a submission service
# on LISTEN (submission, or ADDRESS:PORT), as Debian's master.cf has it
# commented out, for clients that log in with SASL, outside the chroot.
submission_service() {
  printf '%s\n' "$1 inet n - n - - smtpd" \
    "  -o syslog_name=postfix/submission" \
    "  -o smtpd_sasl_auth_enable=yes" \
    "  -o smtpd_client_restrictions=permit_sasl_authenticated,reject"
}

# sasl_users_add PASSWORD USER...: users a submission service's clients
# log in as with SASL, Cyrus's PLAIN, in a sasldb outside the chroot,
# configured where Debian's Postfix looks, the sasl/ folder of its
# configuration; a service that reads it runs outside the chroot.
sasl_users_add() {
  local password=$1 user
  shift
  mkdir -p "$etc/sasl"
  printf '%s\n' "pwcheck_method: auxprop" "auxprop_plugin: sasldb" "mech_list: PLAIN" \
    "sasldb_path: $etc/sasl/sasldb2" >"$etc/sasl/smtpd.conf"
  for user in "$@"; do
    echo "$password" | saslpasswd2 -p -c -f "$etc/sasl/sasldb2" -u "$domain" "$user"
  done
  chown root:postfix "$etc/sasl/sasldb2"
  chmod 640 "$etc/sasl/sasldb2"
}

# The stock configuration as the rate benchmarks set it up, the relay
# lines the pages give added: a client's RCPTs that open messages no one
# delivers, dropped with RSET, would meet Postfix's flow control once its
# tokens are used up, so in_flow_delay is off. unchecked is the
# restrictions without tovrin's checks, for the second smtpd.
rate_bench_configure() {
  configure_stock_postfix "$1" "$2"
  postconf -e "recipient_delimiter = +-"
  postconf -e "smtpd_relay_restrictions = permit_mynetworks permit_sasl_authenticated reject_unauth_destination"
  postconf -e "in_flow_delay = 0"
  checked=$(postconf -h smtpd_recipient_restrictions)
  unchecked=${checked%%, \$tovrin_checks*}
}

queue_count() { postqueue -j | wc -l; }

# The queue id of the message whose Message-ID is <ID@domain>.
qid_of() { sed -n "s/.* \([0-9A-F]\{6,\}\): message-id=<$1@$domain>.*/\1/p" "$log" | tail -n 1; }
queue_is_empty() { [ "$(queue_count)" -eq 0 ]; }

# Every spelling of the guarded mailbox still meets the check: from a
# forged sender each is refused, by tovrin (the policy service or the
# milter), whose log line says why, or, for a local part that routes, by
# Postfix as relaying before any check. Needs smtp_lib.sh and syslog.
expect_every_spelling_judged() {
  local from=mallory@example.net good forged spelled by line
  good=$(SENDER=$from tovrin-create 3600 '' /etc/tovrin/secret '')
  forged=$(tr a-p b-pa <<<"$good")
  while IFS='|' read -r spelled by; do
    spelled=${spelled//TAG/$forged}
    spelled=${spelled//GOOD/$good}
    spelled=${spelled//DOMAIN/$domain}
    verdict "$spelled, from a forged sender" \
      "$(run_smtp_cases "$port" --answers-from "$from" --answers "$spelled" | cut -d' ' -f2)" \
      "$([ "$by" = "good" ] && echo 2xx || echo 5xx)"
    case $by in
      relaying) line="reject: RCPT from unknown[127.0.0.2]: 554 5.7.1 <$spelled>: Relay access denied" file=$log ;;
      *) line="reason=$by recipient=<$spelled> sender=<$from>" file=$syslog_file ;;
    esac
    wait_until 10 grep -qF -- "$line" "$file"
    verdict "... its log line says $by" "$(grep -cF -- "$line" "$file" | sed 's/^[1-9][0-9]*$/yes/')" yes
  done <<'SPELLINGS'
reply@DOMAIN|no-tag
Reply@DOMAIN|no-tag
REPLY+@DOMAIN|no-tag
reply-TAG@DOMAIN|forged
REPLY+TAG@DOMAIN|forged
reply+GOOD@DOMAIN|good
reply@localhost|no-tag
reply+TAG@localhost|forged
reply@localhost@DOMAIN|no-tag
reply@DOMAIN@DOMAIN|no-tag
reply%DOMAIN@DOMAIN|relaying
DOMAIN!reply@DOMAIN|relaying
SPELLINGS
}
