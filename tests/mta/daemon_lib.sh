# tovrin's daemons (tovrin-policy for Exim, tovrin-milter) started as the
# shipped units start them: on the socket of NAME.socket, with its owner,
# group and mode, as the user and group of NAME.service, running its
# ExecStart with the arguments of its EnvironmentFile, /etc/default/tovrin
# (the shipped one, or the test's own). systemd-socket-activate stands for
# systemd, which is not PID 1 here: it listens, and starts the daemon with
# the socket at the first connection. Sourced by the libraries of the
# mail systems that ask a daemon.

# The value of KEY in the shipped unit UNIT, the last where it is given
# more than once; with DROPIN, a shipped drop-in for it, as systemd reads
# the two (an empty value clears the list, a later one sets it).
unit_value() {
  cat "$src/examples/systemd/$1" ${3:+"$src/examples/systemd/$3"} | sed -n "s/^$2=//p" | grep -v '^$' | tail -n 1
}

# The process of daemon NAME, in tovrin_policy_pid or tovrin_milter_pid.
daemon_pid_of() { local v=${1//-/_}_pid; echo "${!v:-}"; }

# daemon_start NAME [SOCKET [DROPIN]]: on the unit's socket, or on SOCKET,
# the same path as seen from a mail system's queue directory; with the
# socket unit's drop-in DROPIN.
daemon_start() {
  local name=$1 dropin=${3:-} socket=${2:-$(unit_value "$1.socket" ListenStream "${3:-}")} command
  daemon_stop "$name"
  # shellcheck disable=SC1090
  command=$(. "$(unit_value "$name.service" EnvironmentFile)" &&
    eval "echo $(unit_value "$name.service" ExecStart)")
  mkdir -p "$(dirname "$socket")"
  rm -f "$socket"
  # shellcheck disable=SC2086
  systemd-socket-activate -l "$socket" \
    setpriv --reuid="$(unit_value "$name.service" User)" --regid="$(unit_value "$name.service" Group)" \
    --init-groups -- $command >>"$scratch/$name.log" 2>&1 &
  printf -v "${name//-/_}_pid" '%s' "$!"
  wait_until 10 test -S "$socket"
  chown "$(unit_value "$name.socket" SocketUser "$dropin"):$(unit_value "$name.socket" SocketGroup "$dropin")" "$socket"
  chmod "$(unit_value "$name.socket" SocketMode "$dropin")" "$socket"
}
daemon_stop() {
  local pid
  pid=$(daemon_pid_of "$1")
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  printf -v "${1//-/_}_pid" '%s' ""
}
# daemon_args NAME VARIABLE ARGS...: /etc/default/tovrin's VARIABLE set to
# these arguments, as an administrator edits it before restarting
# NAME.service (restarted by the caller).
daemon_args() {
  local variable=$2
  shift 2
  sed -i "s|^$variable=.*|$variable=\"$*\"|" /etc/default/tovrin
}
