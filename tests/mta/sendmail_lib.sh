# Shared by the tests through a real Sendmail (sendmail_milter_test.sh):
# Debian's sendmail.mc and submit.mc as the package installs them, with
# the shipped INPUT_MAIL_FILTER line and what a test host needs, built
# with m4 from Debian's sendmail-cf; the daemon started and stopped here.
# Sourced after lib.sh.

etc=$scratch/mail
log=$syslog_file
sendmail_pid_file=/run/sendmail/mta/sendmail.pid

# The host's name qualified in /etc/hosts, as on a host of the domain:
# without a dot in it, Sendmail waits a minute for one at every start.
sendmail_host_qualify() {
  put_aside /etc/hosts
  { echo "127.0.1.1 $(hostname).$domain $(hostname)"; cat "$scratch/aside/etc/hosts"; } >/etc/hosts
}

# configure_sendmail SOCKET: the daemon's configuration, Debian's
# sendmail.mc with the shipped milter line (its socket SOCKET), listening
# on 127.0.0.1:$port, the test's domain local, everything else to the sink
# at 127.0.0.4:$sink_port, no DNS, and Debian's pauses and throttles off
# (they slow a test's hundred connections); the submission program's,
# Debian's submit.mc handing what users send to 127.0.0.1:$port.
configure_sendmail() {
  local socket=$1
  mkdir -p "$etc"
  {
    cat <<M4
define(\`confDOMAIN_NAME', \`mail.$domain')dnl
LOCAL_DOMAIN(\`$domain')dnl
define(\`SMART_HOST', \`[127.0.0.4]')dnl
define(\`RELAY_MAILER_ARGS', \`TCP \$h $sink_port')dnl
FEATURE(\`accept_unresolvable_domains')dnl
FEATURE(\`nocanonify')dnl
define(\`confDONT_PROBE_INTERFACES', \`True')dnl
M4
    grep '^INPUT_MAIL_FILTER' "$src/examples/sendmail/tovrin.mc" | sed "s|local:/run/tovrin/milter.sock|local:$socket|"
  } >"$etc/test-lines.m4"
  sed -e "s/Port=smtp, Addr=127.0.0.1/Port=$port, Addr=127.0.0.1/" -e "/Name=MSP-v4/d" \
    -e "/greet_pause/d;/CONNECTION_RATE/d;/BAD_RCPT_THROTTLE/d;/conncontrol/d;/ratecontrol/d" \
    -e "s/^MASQUERADE_AS(.*/MASQUERADE_AS(\`$domain')dnl/" \
    -e "/^DOMAIN(\`debian-mta')dnl/r $etc/test-lines.m4" /etc/mail/sendmail.mc >"$etc/sendmail.mc"
  m4 "$etc/sendmail.mc" >"$etc/sendmail.cf"
  put_aside /etc/mail/submit.cf
  # The submission program masquerades as the shipped lines say, and hands
  # its mail to the test's port.
  {
    sed -n "s/^dnl   \(MASQUERADE_AS\|FEATURE(\`masquerade_envelope'\)/\1/p" "$src/examples/sendmail/tovrin.mc" |
      sed "s/example\.org/$domain/"
    echo "define(\`RELAY_MAILER_ARGS', \`TCP \$h $port')dnl"
  } >"$etc/submit-lines.m4"
  awk -v lines="$etc/submit-lines.m4" '/^FEATURE\(.msp/ { while ((getline l < lines) > 0) print l } { print }' \
    /etc/mail/submit.mc >"$etc/submit.mc"
  m4 "$etc/submit.mc" >/etc/mail/submit.cf
}

# Sendmail's queues, the daemon's and the submission program's, empty for
# the test and put back as they were at its end.
sendmail_queues_aside() {
  local dir owner mode
  for dir in /var/spool/mqueue /var/spool/mqueue-client; do
    owner=$(stat -c %U:%G "$dir")
    mode=$(stat -c %a "$dir")
    put_aside "$dir"
    install -d -o "${owner%:*}" -g "${owner#*:}" -m "$mode" "$dir"
  done
}

sendmail_start() {
  /usr/sbin/sendmail -bd -q2s -C "$etc/sendmail.cf"
  at_exit sendmail_stop
  wait_until 20 eval "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null
  exec 3>&-
}
sendmail_stop() {
  local pid
  pid=$(head -n 1 "$sendmail_pid_file" 2>/dev/null)
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait_until 30 eval "! kill -0 $pid 2>/dev/null"
}
