#!/usr/bin/env bash
# The manual pages answer what administrators ask, and what the README and
# the pages show for a mail system is what the tests run: the shipped
# configuration lines in examples/, the lines added by hand that tests/mta/
# apply, the recipe, and the shell lines that cut a tag out of an address,
# which this test runs.
# Usage: docs_test.sh SOURCE_DIR PROGRAM_DIR
set -u
src=$1 create=$2/tovrin-create check=$2/tovrin-check
# shellcheck source=verdicts.sh
source "$src/tests/verdicts.sh"
need man col
quiet=yes
contains() { [[ "${!1}" == *"$2"* ]] && echo yes || echo no; }
squeeze() { tr -s ' \n' '  '; }

# A page as one line of plain text: no wrapping, no hyphenation.
render() {
  MANWIDTH=100000 MAN_KEEP_FORMATTING= man -l "$1" 2>/dev/null | col -b | squeeze
}
create_page=$(render "$src/man/tovrin-create.1")
check_page=$(render "$src/man/tovrin-check.1")
rotating_page=$(render "$src/man/tovrin-check-rotating.1")
replace_page=$(render "$src/man/tovrin-secret-replace.1")
policy_page=$(render "$src/man/tovrin-policy.8")
readme=$(squeeze <"$src/README.md")

while IFS='|' read -r places phrase; do
  for place in $places; do
    holds "$place does not say \"$phrase\"" "$(contains "$place" "$phrase")"
  done
done <<'PHRASES'
create_page check_page|up to and including its expiry second
create_page check_page|null sender of bounces
create_page check_page|only matches
create_page check_page readme|temporary failure
check_page|permanent refusal
create_page check_page|in lower case
check_page|compared exactly
create_page check_page|first 64 bytes
create_page check_page|trailing newline
create_page check_page|22 to 41 bytes
create_page check_page|31 bytes
create_page check_page|64 bytes of the local part
create_page check_page|byte for byte, case included
create_page check_page|clock synchronised
create_page check_page readme|secret is empty
create_page check_page readme|clock is before 1970
create_page check_page|never dies of a signal
create_page readme|already expired
create_page readme|six billion years
check_page readme|modulo 2^64
check_page readme|de-duplication or logs
check_page readme|bounces to the envelope sender
check_page readme|receiving user of its own
check_page readme|"|/usr/bin/procmail -p"
check_page readme|INCLUDERC=/usr/share/tovrin/tovrin.procmailrc
readme|INCLUDERC=/usr/local/share/tovrin/tovrin.procmailrc
policy_page readme|reply tag required
policy_page readme|--delimiters=
policy_page readme|swap_bangpath = no
policy_page readme|permit_auth_destination
policy_page|U+202A to U+202E
policy_page readme|systemctl enable --now tovrin-policy.socket
policy_page readme|451 4.3.0 tovrin cannot be asked now
policy_page readme|gpasswd -d Debian-exim tovrin
policy_page readme|--tag-domain=example.org
policy_page check_page readme|before the router userforward
policy_page readme|jean-paul
policy_page readme|restricted characters in address
check_page readme|TOVRIN_DELIMITERS
readme|Upgrading from 1.1.0
check_page readme|MAIN_IGNORE_BOUNCE_ERRORS_AFTER = 0s
create_page replace_page|/etc/tovrin/secret
replace_page|mode 0640, owner root, group tovrin
replace_page|mode 0600, owned by the receiving user
replace_page readme|tovrin-secret-replace /etc/tovrin/secret
replace_page policy_page readme|--mode=640 /etc/tovrin/secret
rotating_page readme|ACL that names
replace_page readme|default ACL
policy_page readme|resolve_dequoted_address
policy_page|localhost is a bounce domain only where you name it
replace_page readme|tovrin-secret-replace --retire /etc/tovrin/secret
replace_page readme|longest lifetime ever given
replace_page readme|keeps its own modification time
replace_page|Replace twice in a row
readme|replace twice in a row
replace_page|never follows it
replace_page|secret.lock
replace_page|only root and the secret's owner may write there
replace_page|--help
rotating_page policy_page readme|readable by others
rotating_page readme|at least 16 bytes
rotating_page readme|stricter than
rotating_page|has another owner than the secret
rotating_page|belongs to neither root nor the user checking with it
rotating_page|is not a regular file
rotating_page|unable to read secret.old:
rotating_page|secret.old is empty
policy_page readme|"john doe"@example.org
policy_page readme|john doe@example.org
policy_page|action=DUNNO
readme|`DUNNO`
policy_page readme|550 5.7.1 reply tag refused
policy_page readme|451 4.3.0 reply tag cannot be checked now
policy_page readme|451 4.3.5
policy_page readme|facility mail
policy_page readme|mynetworks
policy_page readme|relay_from_hosts
policy_page readme|procmail recipe
policy_page readme|local_user
policy_page readme|550 5.7.1 bounce tag refused
policy_page readme|451 4.3.0 bounce tag cannot be checked now
policy_page readme|550 5.7.1 bounce to an untagged address refused
policy_page readme|--refuse-untagged-bounces
policy_page readme|--log-only=bounces
policy_page readme|would-refuse reason=untagged-bounce
policy_page readme|TOVRIN_LOG_ONLY = yes
rotating_page|good key=secret.old form=given
policy_page readme|550 5.7.1 reply tag expired
policy_page readme|TOVRIN_REFUSE_UNTAGGED_BOUNCES = yes
policy_page readme|TOVRIN_BOUNCE_LOG_ONLY = yes
rotating_page|[--bounce] secret cookie
readme|make install PREFIX=/usr/local
readme|make uninstall PREFIX=/usr/local
readme|TOVRIN_REPLACE_MTA=yes
replace_page readme|--stage --from=-
replace_page|bechgahmhoojcmegkehe
replace_page|was replaced by the secret before it: its tags no longer check
replace_page|promote it (--promote) or stage another (--stage)
rotating_page policy_page readme|secret.new
readme|A host missed is a host that refuses
PHRASES

# The replies of the table of actions, the one place product code writes
# them: the pages quote each whole.
replies=$(grep -o '{"[45][0-9][0-9] [0-9.]* [^"]*"' "$src/gate/gate_actions.cc" | sed 's/^{"//; s/"$//')
holds "the table of actions holds eight replies" "$([ "$(wc -l <<<"$replies")" -eq 8 ] && echo yes)"
while IFS= read -r reply; do
  for place in policy_page readme; do
    holds "$place does not quote the reply: $reply" "$(contains "$place" "$reply")"
  done
done <<<"$replies"

# A file's lines, comments and blank lines left out, spacing squeezed.
spaces() { tr '\t' ' ' | tr -s ' '; }
lines_of() { grep -v -e '^#' -e '^[[:space:]]*$' "$1" | sed 's/^[[:space:]]*//' | spaces; }
shown_in() { grep -qF -- "$2" <<<"$(spaces <<<"${!1}")" && echo yes || echo no; }

# The lines Exim is given only ask tovrin-policy: no reply of the table, no
# tag's letters, no program run, no log line, no secret of their own. The
# rules stay in one place, the service every mail system asks.
for file in examples/exim4/rcpt.acl examples/exim4/bounce/transport; do
  ruled=$( (lines_of "$src/$file" | grep -n -E '\[a-p\]|\$\{run|tovrin-(check|create)|logwrite|log_message|secret|tag (refused|required|expired)'
    lines_of "$src/$file" | grep -n -F -f <(sed 's/^[0-9]* //' <<<"$replies")) | head -n 3)
  holds "$file holds a rule of its own: $ruled" "$([ -z "$ruled" ] && echo yes)"
done
check_lines=$(MANWIDTH=100000 man -l "$src/man/tovrin-check.1" 2>/dev/null | col -b)
policy_lines=$(MANWIDTH=100000 man -l "$src/man/tovrin-policy.8" 2>/dev/null | col -b)
rotating_lines=$(MANWIDTH=100000 man -l "$src/man/tovrin-check-rotating.1" 2>/dev/null | col -b)
replace_lines=$(MANWIDTH=100000 man -l "$src/man/tovrin-secret-replace.1" 2>/dev/null | col -b)
tagmap_lines=$(MANWIDTH=100000 man -l "$src/man/tovrin-tagmap.8" 2>/dev/null | col -b)
milter_lines=$(MANWIDTH=100000 man -l "$src/man/tovrin-milter.8" 2>/dev/null | col -b)
readme_lines=$(cat "$src/README.md")

# The shipped configuration, line for line, where the pages show it.
while read -r file places; do
  while IFS= read -r line; do
    for place in $places; do
      holds "$place lacks the line of $file: $line" "$(shown_in "$place" "$line")"
    done
  done < <(lines_of "$src/$file")
done <<'SHIPPED'
examples/tovrin.procmailrc check_lines readme_lines
examples/postfix/main.cf policy_lines readme_lines
examples/postfix/master.cf policy_lines readme_lines
examples/exim4/localmacros policy_lines readme_lines
examples/tovrin.default readme_lines
examples/postfix/bounce/master.cf tagmap_lines readme_lines
examples/postfix/milter/main.cf milter_lines readme_lines
examples/systemd/tovrin-milter-sendmail.conf milter_lines readme_lines
SHIPPED
# Each daemon's page shows its own line of /etc/default/tovrin; Sendmail's
# lines, which m4 reads (its comments are dnl lines), the milter's page
# and the README show as they stand.
for line in "$(grep '^TOVRIN_POLICY_ARGS=' "$src/examples/tovrin.default")|policy_lines" \
  "$(grep '^TOVRIN_MILTER_ARGS=' "$src/examples/tovrin.default")|milter_lines" \
  "$(grep '^INPUT_MAIL_FILTER' "$src/examples/sendmail/tovrin.mc")|milter_lines readme_lines" \
  "$(sed -n 's/^dnl   //p' "$src/examples/sendmail/tovrin.mc" | sed -n 1p)|milter_lines readme_lines" \
  "$(sed -n 's/^dnl   //p' "$src/examples/sendmail/tovrin.mc" | sed -n 2p)|milter_lines readme_lines" \
  "$(sed -n 's/^dnl   //p' "$src/examples/sendmail/tovrin.mc" | sed -n 3p)|milter_lines readme_lines" \
  "$(sed -n 's/^dnl   //p' "$src/examples/sendmail/tovrin.mc" | sed -n 4p)|milter_lines readme_lines"; do
  for place in ${line##*|}; do
    holds "$place lacks the shipped line: ${line%|*}" "$(shown_in "$place" "${line%|*}")"
  done
done

# The bounce/ sets repeat lines of the guard's word for word; the policy
# service's line only adds its bounce domain.
while read -r guard bounce; do
  while IFS= read -r line; do
    holds "$bounce repeats the line of $guard: $line" \
      "$(lines_of "$src/$bounce" | sed 's/ --bounce-domain=[^ ]*//' | grep -qxF -- "$line" && echo yes || echo no)"
  done < <(lines_of "$src/$guard")
done <<'REPEATED'
examples/postfix/master.cf examples/postfix/bounce/master.cf
examples/exim4/localmacros examples/exim4/bounce/localmacros
REPEATED
# Each shipped main.cf is, byte for byte, what tovrin-policy --postfix-lines
# prints for the arguments of the tovrin-policy line of its master.cf.
for set in examples/postfix examples/postfix/bounce; do
  args=$(sed -n 's/^  user=tovrin argv=\/usr\/bin\/tovrin-policy //p' "$src/$set/master.cf")
  # shellcheck disable=SC2086
  holds "$set/main.cf is what tovrin-policy --postfix-lines $args prints" \
    "$("$(dirname "$create")/tovrin-policy" --postfix-lines $args | cmp -s - "$src/$set/main.cf" && echo yes)"
done

# The lines added by hand are the ones the mail-system tests run.
mta=$src/tests/mta
while IFS='|' read -r test places line; do
  holds "$test does not run: $line" "$(grep -qF -- "$line" "$mta/$test" && echo yes || echo no)"
  for place in $places; do
    holds "$place does not show: $line" "$(shown_in "$place" "$line")"
  done
done <<'BY_HAND'
smtp_lib.sh|policy_lines readme_lines|useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin tovrin
smtp_lib.sh|policy_lines replace_lines readme_lines|install -d -m 750 -o root -g tovrin /etc/tovrin
smtp_lib.sh|policy_lines replace_lines readme_lines|tovrin-secret-replace --group=$(getent group tovrin | cut -d: -f3) --mode=640 /etc/tovrin/secret
postfix_smtp_test.sh|policy_lines check_lines readme_lines|postconf -e "recipient_delimiter = +-"
postfix_smtp_test.sh|policy_lines readme_lines|postconf -e "smtpd_relay_restrictions = permit_mynetworks permit_sasl_authenticated reject_unauth_destination"
postfix_tagging_test.sh|tagmap_lines readme_lines|postconf -P "pickup/unix/cleanup_service_name=tovrin-cleanup"
postfix_tagging_test.sh|tagmap_lines readme_lines|postconf -P "submission/inet/cleanup_service_name=tovrin-cleanup"
exim_lib.sh|policy_lines readme_lines|local_part_suffix = +*
exim_lib.sh|policy_lines readme_lines|local_part_suffix_optional
exim_test.sh|check_lines readme_lines|MAIN_IGNORE_BOUNCE_ERRORS_AFTER = 0s
lib.sh|check_lines readme_lines|"|/usr/bin/procmail -p"
postfix_milter_test.sh|milter_lines readme_lines|postconf -P "submission/inet/smtpd_milters=\$tovrin_milter"
postfix_milter_test.sh|milter_lines readme_lines|postconf -e 'smtpd_milters = $tovrin_milter' 'swap_bangpath = no' 'allow_percent_hack = no'
BY_HAND
widen=$(sed -n "/^read -r widen_filter <<'COMMAND'$/{n;p}" "$mta/postfix_test.sh")
holds "the Postfix test widens the filter" "$([ -n "$widen" ] && echo yes)"
for place in check_lines readme_lines; do
  holds "$place shows the Postfix test's command: $widen" "$(shown_in "$place" "$widen")"
done
holds "the Exim tagging test puts the shipped transport lines after Debian's transport macros" \
  "$(grep -qF 'bounce && /^### end transport\/10_exim4-config_transport-macros$/' "$mta/exim_lib.sh" &&
    grep -qF 'transport="$src/examples/exim4/bounce/transport"' "$mta/exim_lib.sh" && echo yes)"
holds "the Exim tagging test adds the suffix lines to userforward, local_user and system_aliases" \
  "$(grep -qF '($0 == "userforward:" || $0 == "local_user:" || $0 == "system_aliases:")' "$mta/exim_lib.sh" && echo yes)"
holds "the Exim tests insert the shipped routers before userforward" \
  "$(grep -qF '/^userforward:$/ { while ((getline line < routers)' "$mta/exim_lib.sh" &&
    grep -qF 'routers="$src/examples/exim4/routers"' "$mta/exim_lib.sh" && echo yes)"

# The README's shell lines that cut the tag out of an address, run on an
# address the creator made, and on one whose local part holds an @.
cut_lines=$(grep -E '^    tag=\$\{(address|tag)' "$src/README.md" | sed 's/^    //')
holds "the README shows two lines that cut the tag" "$([ "$(wc -l <<<"$cut_lines")" -eq 2 ] && echo yes)"
secret=$(mktemp)
trap 'rm -f "$secret"' EXIT
head -c 64 /dev/urandom >"$secret"
for suffix in @lists.example.org '@odd@lists.example.org'; do
  address=$(SENDER=alice@example.org "$create" 600 reply- "$secret" "$suffix")
  tag=$(address=$address sh -c "$cut_lines"'
printf %s "$tag"')
  [ "$suffix" = @lists.example.org ] && want=0 || want=100
  SENDER=alice@example.org "$check" "$secret" "$tag" 2>/dev/null
  holds "the README's lines cut a tag from $address that checks as $want" \
    "$([ $? -eq $want ] && echo yes)"
done

# The README's lines that run the examples from a clone, run in a folder
# whose build/tools holds the programs: a tag for the exported SENDER.
from_clone=$(sed -n '/^    export PATH=\$PWD\/build\/tools:\$PATH$/,/^$/p' "$src/README.md" | sed 's/^    //')
clone=$(mktemp -d)
trap 'rm -f "$secret"; rm -rf "$clone"' EXIT
mkdir "$clone/build"
ln -s "$(dirname "$create")" "$clone/build/tools"
printed=$(cd "$clone" && PATH=/usr/bin:/bin sh -c "$from_clone")
holds "the README's lines from a clone print a reply address: $printed" \
  "$(grep -qE '^reply-[0-9]+\.[a-p]{20}@lists\.example\.org$' <<<"$printed" && echo yes)"
holds "... whose tag checks for the exported SENDER" \
  "$(tag=${printed#reply-} && SENDER=alice@example.org "$check" "$clone/demo-secret" "${tag%@*}" && echo yes)"

finish
