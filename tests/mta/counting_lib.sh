# Shared by the tests at SMTP time: Debian's mtail with the shipped
# program, examples/mtail/tovrin.mtail, reading the logs the decisions go
# to, on 127.0.0.1 only, and what it counts held to what the test's own
# SMTP clients were answered. mtail counts only lines written after it
# starts. Sourced after lib.sh and smtp_lib.sh.

mtail_port=3903

# mtail_start LOG...: started on the logs, until the test ends.
mtail_start() {
  local logs
  logs=$(IFS=,; echo "$*")
  mkdir -p "$scratch/mtail"
  cp "$src/examples/mtail/tovrin.mtail" "$scratch/mtail/"
  mtail --progs "$scratch/mtail" --logs "$logs" --address 127.0.0.1 --port "$mtail_port" \
    --logtostderr >"$scratch/mtail.log" 2>&1 &
  at_exit "kill $! 2>/dev/null"
  wait_until 20 eval 'mtail_metrics >/dev/null'
}

mtail_metrics() {
  python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=5).read().decode())' \
    "http://127.0.0.1:$mtail_port/metrics"
}

# mtail_count PROGRAM ACTION REASON KEY: the counter's value, 0 where
# there is none yet.
mtail_count() {
  mtail_metrics | awk -v program="$1" -v action="$2" -v reason="$3" -v key="$4" '
    /^tovrin_decisions_total\{/ && index($0, "program=\"" program "\"") && index($0, "action=\"" action "\"") &&
      index($0, "reason=\"" reason "\"") && index($0, "key=\"" key "\"") { n += $NF }
    END { print n + 0 }'
}

# expect_counted_as_answered PORT PROGRAM: reply tags of each kind
# presented over SMTP, their answers recorded; what mtail counted since
# for each reason and key is what the clients were answered.
expect_counted_as_answered() {
  local port=$1 program=$2 from=alice@$domain secret=/etc/tovrin/secret
  local old expired forged good answers kinds=() addresses=() i
  # A tag of the key that becomes secret.old, one of the secret, an expired
  # one, a forged one, and none at all.
  old=reply-$(SENDER=$from tovrin-create 3600 '' $secret '')@$domain
  tovrin-secret-replace $secret
  good=reply-$(SENDER=$from tovrin-create 3600 '' $secret '')@$domain
  expired=reply-$(SENDER=$from tovrin-create 0 '' $secret '')@$domain
  forged=reply-$(SENDER=$from tovrin-create 3600 '' $secret '' | tr a-p b-pa)@$domain
  sleep 1
  for i in 1 2 3; do kinds+=("accepted good secret") addresses+=("$good"); done
  for i in 1 2; do kinds+=("accepted good secret.old" "refused expired secret" "refused forged -"); addresses+=("$old" "$expired" "$forged"); done
  kinds+=("refused no-tag -") addresses+=("reply@$domain")
  local before=() after=()
  for i in "${!kinds[@]}"; do
    # shellcheck disable=SC2086
    before[i]=$(mtail_count "$program" ${kinds[i]})
  done
  answers=$(run_smtp_cases "$port" --answers-from "$from" --answers "${addresses[@]}" | awk '{print $NF}')
  mapfile -t answered <<<"$answers"
  # What each kind of decision should have counted, from the answers.
  declare -A wanted=() counted=()
  for i in "${!kinds[@]}"; do
    case "${kinds[i]} ${answered[i]}" in
      "accepted "*" 2xx" | "refused "*" 5xx") wanted[${kinds[i]}]=$((${wanted[${kinds[i]}]:-0} + 1)) ;;
    esac
  done
  local kind n deadline=$((SECONDS + 20)) same=no
  while [ "$same" = no ] && [ $SECONDS -lt $deadline ]; do
    same=yes
    for i in "${!kinds[@]}"; do
      kind=${kinds[i]}
      # shellcheck disable=SC2086
      n=$(($(mtail_count "$program" $kind) - before[i]))
      counted[$kind]=$n
      [ "$n" = "${wanted[$kind]:-0}" ] || same=no
    done
    [ "$same" = yes ] || sleep 0.5
  done
  for kind in "accepted good secret" "accepted good secret.old" "refused expired secret" "refused forged -" \
    "refused no-tag -"; do
    verdict "mtail counted $program $kind as the clients were answered (${wanted[$kind]:-0})" \
      "${counted[$kind]}" "${wanted[$kind]:-0}"
  done
  verdict "... and the clients were answered as the kinds want" "$(tr '\n' ' ' <<<"$answers")" \
    "2xx 2xx 2xx 2xx 5xx 5xx 2xx 5xx 5xx 5xx "
}

# expect_forged_fields_not_counted PORT PROGRAM DECISIONS REJECTED: a
# sender spells fields of its own, or a whole decision of tovrin's, and
# the MTA's own reject line (REJECTED, a pattern for grep, in $log) echoes
# it: tovrin's lines in the log DECISIONS keep one client= field each and
# no key=, and mtail, reading the MTA's log as well, counts those
# refusals and nothing else.
expect_forged_fields_not_counted() {
  local port=$1 program=$2 decisions=$3 rejected=$4
  local sender recipient=reply-1797724800.abcdefghijklmnopabcd@$domain n=0 before_good before_forged
  before_good=$(mtail_count "$program" accepted good secret.old)
  before_forged=$(mtail_count "$program" refused forged -)
  for sender in '"x> client=1.2.3.4 key=secret.old"@example.net' \
    '"x tovrin-policy[1]: accepted reason=good recipient=<a> sender=<b> client=1 key=secret.old "@example.net'; do
    n=$((n + 1))
    verdict "a sender with fields of its own ($n): RCPT" \
      "$(run_smtp_cases "$port" --answers-from "$sender" --answers "$recipient" | awk '{print $NF}')" 5xx
  done
  wait_until 10 eval '[ "$(grep -c -- "$rejected" "$log")" -ge 2 ]'
  verdict "... the MTA's reject lines echo both" "$(grep -c -- "$rejected" "$log")" 2
  mine() { grep -F "refused reason=forged recipient=<$recipient> sender=<" "$decisions" | grep -F 'secret.old'; }
  wait_until 10 eval '[ "$(mine | wc -l)" -ge 2 ]'
  mine | sed 's/^/    /'
  verdict "... tovrin's lines: one client= field each, no key=" \
    "$(mine | awk '{ c = k = 0; for (i = 1; i <= NF; i++) { c += $i ~ /^client=/; k += $i ~ /^key=/ } print c, k }' |
      sort -u)" "1 0"
  wait_until 10 eval '[ "$(mtail_count "$program" refused forged -)" -ge $((before_forged + 2)) ]'
  sleep 1
  verdict "... mtail counted the two refusals" "$(($(mtail_count "$program" refused forged -) - before_forged))" 2
  verdict "... and no tag of secret.old" "$(($(mtail_count "$program" accepted good secret.old) - before_good))" 0
}
