# Shared by the tests at SMTP time (postfix_smtp_test.sh,
# exim_smtp_test.sh): tovrin installed where the package puts it, since the
# shipped configuration names those paths, and the users that mail goes to.
# Whatever stood at those paths is moved aside and put back at exit, and a
# system user tovrin that these tests make is removed again. Sourced after
# lib.sh, with build and src set.

# Moves path aside, if anything is there, until the test ends.
put_aside() {
  local path=$1 saved
  saved=$scratch/aside$path
  if [ -e "$path" ] || [ -L "$path" ]; then
    mkdir -p "$(dirname "$saved")"
    mv "$path" "$saved"
    at_exit "rm -rf '$path'; mv '$saved' '$path'"
  else
    at_exit "rm -rf '$path'"
  fi
}

# The system user the policy service runs as, with its own primary group,
# which may read the secret.
tovrin_user_add() {
  if ! getent passwd tovrin >/dev/null; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin tovrin
    at_exit "userdel tovrin; groupdel tovrin 2>/dev/null"
  fi
}

# The programs in /usr/bin, the Exim ACL in /usr/share/tovrin, the
# daemon's arguments in /etc/default/tovrin, and
# /etc/tovrin/secret, 0640 root:tovrin in /etc/tovrin, 0750 root:tovrin, as
# the pages tell the administrator to make it.
system_install() {
  local program
  tovrin_user_add
  for program in $("$src/scripts/programs" kind=c++); do
    put_aside "/usr/bin/$program"
    install -m 755 "$build/tools/$program" /usr/bin/
  done
  for program in $("$src/scripts/programs" kind=script); do
    put_aside "/usr/bin/$program"
    install -m 755 "$src/tools/$program" /usr/bin/
  done
  put_aside /usr/share/tovrin
  install -d /usr/share/tovrin
  install -m 644 "$src/examples/exim4/rcpt.acl" /usr/share/tovrin/exim4-rcpt.acl
  put_aside /etc/default/tovrin
  install -m 644 "$src/examples/tovrin.default" /etc/default/tovrin
  put_aside /run/tovrin
  put_aside /etc/tovrin
  install -d -m 750 -o root -g tovrin /etc/tovrin
  tovrin-secret-replace --group=$(getent group tovrin | cut -d: -f3) --mode=640 /etc/tovrin/secret
}

# reply receives reply-<tag> mail, alice untagged mail; replyall is a
# mailbox whose name begins as reply's does. All in Maildirs.
smtp_users_add() {
  user_add reply
  user_add alice
  user_add replyall
}

# Recipients the check does not guard get the same answers with the check
# as without it. off and on are commands that turn the check off and on.
expect_unguarded_unchanged() {
  local port=$1 off=$2 on=$3 with without
  local unguarded=("replyall@$domain" "alice+news@$domain" "alice-news@$domain" "postmaster@$domain")
  with=$(run_smtp_cases "$port" --answers "${unguarded[@]}")
  $off
  without=$(run_smtp_cases "$port" --answers "${unguarded[@]}")
  $on
  echo "  without the check: $(tr '\n' ' ' <<<"$without")"
  verdict "unguarded recipients, with the check" "$(tr '\n' ' ' <<<"$with")" "$(tr '\n' ' ' <<<"$without")"
}

# The cases and the load, over SMTP from 127.0.0.2 to the MTA's port;
# with --rcpt-class SENDER, only the class of the reply to one good tag.
run_smtp_cases() {
  local port=$1
  shift
  python3 "$src/tests/mta/smtp_cases.py" --mta "$mta" --port "$port" --source 127.0.0.2 --domain "$domain" \
    --bin /usr/bin --secret /etc/tovrin/secret --maildir "$scratch/home/reply/Maildir" \
    --untagged-maildir "$scratch/home/alice/Maildir" --log "$log" "$@"
}

# A spelling from a table of cases with its placeholders filled in: LONG_S
# is U+017F (the long s), KELVIN U+212A (the Kelvin sign), GOOD the tag
# given, DOMAIN the test's domain.
spelled_out() {
  local spelled=${1//LONG_S/$'\xc5\xbf'}
  spelled=${spelled//KELVIN/$'\xe2\x84\xaa'}
  spelled=${spelled//GOOD/$2}
  printf '%s' "${spelled//DOMAIN/$domain}"
}

# A checker in /usr/bin that is missing, or dies of a signal: mail waits.
# restart (optional) makes the MTA start the program afresh.
expect_broken_checker_defers() {
  local port=$1 program=$2 restart=${3:-:}
  mv "/usr/bin/$program" "$scratch/$program.real"
  $restart
  verdict "$program missing: RCPT" "$(run_smtp_cases "$port" --rcpt-class "alice@$domain")" 4xx
  printf '#!/bin/sh\nkill -9 $$\n' >"/usr/bin/$program"
  chmod 755 "/usr/bin/$program"
  $restart
  verdict "$program killed by a signal: RCPT" "$(run_smtp_cases "$port" --rcpt-class "alice@$domain")" 4xx
  mv "$scratch/$program.real" "/usr/bin/$program"
  $restart
}

# Mail submitted on the host itself never meets the check: a forged tag
# handed to sendmail is delivered. send FROM TO ID is the MTA's own
# submission.
expect_local_submission_unchecked() {
  local forged
  forged=reply-$(SENDER=alice@$domain tovrin-create 3600 '' /etc/tovrin/secret '' | tr a-p b-pa)@$domain
  send "alice@$domain" "$forged" local-forged
  wait_until 20 eval '[ "$(count_in "$scratch/home/reply/Maildir" local-forged)" -ge 1 ]'
  verdict "forged tag submitted locally with sendmail: delivered" \
    "$(count_in "$scratch/home/reply/Maildir" local-forged)" 1
}

# The procmail recipe behind the check: the user reply delivers with it
# from ~/.forward, checking with the same secret through group tovrin,
# which procmail takes up. A good tag after "+" passes both and lands in
# the Maildir once, as the mail system's log shows; so does a reply from a
# correspondent whose envelope changed (Bob@Example.NET, a tag made for
# bob@example.net). The recipe logs one line for each message, and no
# refusal for one it delivers.
expect_recipe_behind_check() {
  local port=$1 home=$scratch/home/reply address by_procmail changed
  install -m 644 "$src/examples/tovrin.procmailrc" /usr/share/tovrin/tovrin.procmailrc
  usermod -aG tovrin reply
  printf '"|/usr/bin/procmail -p"\n' >"$home/.forward"
  printf 'LOGFILE=%s\nTOVRIN_CHECK=/usr/bin/tovrin-check-rotating\nTOVRIN_SECRET=/etc/tovrin/secret\nINCLUDERC=/usr/share/tovrin/tovrin.procmailrc\n' \
    "$home/procmail.log" >"$home/.procmailrc"
  chown reply: "$home/.forward" "$home/.procmailrc"
  address=$(SENDER=alice@$domain tovrin-create 3600 reply+ /etc/tovrin/secret "@$domain")
  verdict "a good tag after + through the check and the recipe: RCPT" \
    "$(run_smtp_cases "$port" --transaction behind "alice@$domain" "$address" | tail -n 1)" 2xx
  wait_until 20 eval '[ "$(count_in "$home/Maildir" behind)" -ge 1 ]'
  verdict "... delivered" "$(count_in "$home/Maildir" behind)" 1
  case $mta in
    postfix) by_procmail=$(grep -F "to=<$address>" "$log" | grep -cF "delivered to command: /usr/bin/procmail -p") ;;
    exim) by_procmail=$(grep -cF "=> |/usr/bin/procmail -p <$address>" "$log") ;;
  esac
  verdict "... by procmail" "$by_procmail" 1
  changed=$(SENDER=bob@example.net tovrin-create 3600 reply+ /etc/tovrin/secret "@$domain")
  verdict "a tag for bob@example.net, from Bob@Example.NET, through the check and the recipe: RCPT" \
    "$(run_smtp_cases "$port" --transaction changed "Bob@Example.NET" "$changed" | tail -n 1)" 2xx
  wait_until 20 eval '[ "$(count_in "$home/Maildir" changed)" -ge 1 ]'
  verdict "... delivered" "$(count_in "$home/Maildir" changed)" 1
  wait_until 10 eval '[ "$(grep -c "^tovrin: " "$home/procmail.log")" -ge 2 ]'
  verdict "the recipe's lines, one for each message" \
    "$(grep "^tovrin: " "$home/procmail.log" | tr '\n' '|')" \
    "tovrin: good key=secret form=given status=0 |tovrin: good key=secret form=canonical status=0 |"
  verdict "... and no refusal for either" "$(grep -c "doesn't check out" "$home/procmail.log")" 0
  rm -f "$home/.forward" "$home/.procmailrc"
  gpasswd -d reply tovrin >/dev/null
}

# The rollover's key files at RCPT: a tag of a staged key passes, the
# old secret's passes after the promotion, and is refused once retired;
# a tag under a key no host has is refused throughout.
expect_staged_and_old_keys_accepted() {
  local port=$1 from=mallory@example.net staged old forged
  tovrin-secret-replace --stage /etc/tovrin/secret
  staged=reply-$(SENDER=$from tovrin-create 3600 '' /etc/tovrin/secret.new '')@$domain
  old=reply-$(SENDER=$from tovrin-create 3600 '' /etc/tovrin/secret '')@$domain
  head -c 64 /dev/urandom >"$scratch/forger-key"
  forged=reply-$(SENDER=$from tovrin-create 3600 '' "$scratch/forger-key" '')@$domain
  answers() { run_smtp_cases "$port" --answers-from "$from" --answers "$staged" "$old" "$forged" | cut -d' ' -f2 | tr '\n' ' '; }
  verdict "a staged key's tag, the secret's and a forged one" "$(answers)" "2xx 2xx 5xx "
  tovrin-secret-replace --promote /etc/tovrin/secret
  verdict "... once the staged key is promoted" "$(answers)" "2xx 2xx 5xx "
  tovrin-secret-replace --retire /etc/tovrin/secret
  verdict "... once the old one is retired" "$(answers)" "2xx 5xx 5xx "
}

# Why, in the replies and in the log (LOG, the lines tovrin's decisions go
# to): a genuine tag past its expiry gets "reply tag expired", a forged one
# "reply tag refused", and each decision's line its reason; a tag the old
# secret made is logged with key=secret.old once the secret is replaced.
# Only the lines logged from here on count: an earlier test may have sent
# the same forged tag within the same second.
expect_reasons_told() {
  local port=$1 logfile=$2 from=alice@$domain secret=/etc/tovrin/secret expired forged old
  local first_line
  first_line=$(($(wc -l <"$logfile") + 1))
  logged_since() { tail -n +"$first_line" "$logfile" | grep -cF -- "$1"; }
  expired=reply-$(SENDER=$from tovrin-create 0 '' $secret '')@$domain
  forged=reply-$(SENDER=$from tovrin-create 3600 '' $secret '' | tr a-p b-pa)@$domain
  old=reply-$(SENDER=$from tovrin-create 3600 '' $secret '')@$domain
  tovrin-secret-replace $secret
  sleep 1
  said() { run_smtp_cases "$port" --answers-from "$from" --answers-text --answers "$1" | cut -d' ' -f2-; }
  verdict "a genuine tag past its expiry: the reply says so" \
    "$(said "$expired" | grep -c '^550 .*reply tag expired')" 1
  verdict "a forged tag: the reply says refused" "$(said "$forged" | grep -c '^550 .*reply tag refused')" 1
  verdict "a tag of the secret before: accepted" "$(said "$old" | cut -c1)" 2
  local line
  for line in "refused reason=expired recipient=<$expired> sender=<$from> client=127.0.0.2 key=secret.old expiry=" \
    "refused reason=forged recipient=<$forged> sender=<$from> client=127.0.0.2" \
    "accepted reason=good recipient=<$old> sender=<$from> client=127.0.0.2 key=secret.old form=given"; do
    wait_until 10 eval '[ "$(logged_since "$line")" -ge 1 ]'
    verdict "the log says: ${line%% recipient=*} ${line#*client=127.0.0.2}" "$(logged_since "$line")" 1
  done
}

# Logging only, with the guard as well (log_only everything: a forged tag
# gets through, logged as it would have been refused) or with the bounces
# alone (log_only bounces: the guard refuses a forged tag). log_only off
# ends it. LOG as above.
expect_guard_log_only() {
  local port=$1 logfile=$2 from=alice@$domain forged
  forged=reply-$(SENDER=$from tovrin-create 3600 '' /etc/tovrin/secret '' | tr a-p b-pa)@$domain
  log_only everything
  verdict "logging only: a forged tag" "$(run_smtp_cases "$port" --answers-from "$from" --answers "$forged" | cut -d' ' -f2)" 2xx
  wait_until 10 grep -qF "would-refuse reason=forged recipient=<$forged>" "$logfile"
  verdict "... logged as it would have been refused" "$(grep -cF "would-refuse reason=forged recipient=<$forged>" "$logfile")" 1
  log_only bounces
  verdict "logging only the bounces: a forged reply tag" \
    "$(run_smtp_cases "$port" --answers-from "$from" --answers "$forged" | cut -d' ' -f2)" 5xx
  log_only off
}
