# Shared by the rate benchmarks (postfix_rate_bench.sh,
# exim_rate_bench.sh): the RCPT rate with the check and without, in turn
# within one run, through the same mail system serving both at once on
# two ports. Sourced after lib.sh; reads src, rounds and seconds.

# rate PORT SENDER RECIPIENT: "RATE 2xx=N ..." of rcpt_rate.py.
rate() {
  python3 "$src/tests/mta/rcpt_rate.py" --port "$1" --sender "$2" --recipient "$3" --seconds "$seconds"
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# rate_ratio KIND SENDER RECIPIENT PORT_ON PORT_OFF: the ratio of the rates
# with and without the check, each round, and their median, printed; the
# median also in the variable ratio. Every RCPT must be accepted.
rate_ratio() {
  local kind=$1 sender=$2 recipient=$3 on=$4 off=$5 ratios="" round order state measured
  local rate_on rate_off
  for ((round = 1; round <= rounds; round++)); do
    # Which goes first alternates, so that neither gets a warmer server.
    if ((round % 2)); then order="on off"; else order="off on"; fi
    for state in $order; do
      measured=$(rate "${!state}" "$sender" "$recipient")
      printf -v "rate_$state" '%s' "${measured%% *}"
      [ -n "${TOVRIN_BENCH_VERBOSE:-}" ] && echo "    round $round, check $state: $measured"
      case $measured in *" 2xx="*) ;; *) fail "$kind, check $state: not every RCPT accepted: $measured" ;; esac
    done
    ratios+=" $(awk -v on="$rate_on" -v off="$rate_off" 'BEGIN { printf "%.3f", on / off }')"
  done
  ratio=$(median <<<"$ratios")
  echo "  $kind: RCPT/s with the check / without, each round:$ratios; median $ratio"
}

# at_least_095 TEXT: the verdict that the last median kept 0.95 of the rate.
at_least_095() {
  verdict "$1 keep at least 0.95 of their rate" "$(awk -v m="$ratio" 'BEGIN { print (m >= 0.95) ? "yes" : "no" }')" yes
}
