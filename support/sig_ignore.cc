/*
 * Sets a signal to be ignored through sigaction, with an empty mask and no flags.
 */
#include <signal.h>

#include "support/sig.h"

int sig_ignore(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  return sigaction(signal, &action, nullptr);
}

void sig_ignore_write_faults() {
  sig_ignore(SIGPIPE);
  sig_ignore(SIGXFSZ);
}
