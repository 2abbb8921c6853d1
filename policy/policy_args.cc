/*
 * Fills a policy_config from the command line: gate_option handles the options it knows, --listen
 * is read here, and the operands after the last option are read last.
 */
#include "gate/gate_args.h"
#include "policy/policy.h"
#include "support/helpers.h"
#include "support/options.h"

const char* policy_args(int argc, char** argv, policy_config* config) {
  gate_settings_start(config);
  config->listen = nullptr;
  options o = options_start(argc, argv, "--");
  while (char* option = option_next(&o)) {
    const char* wrong = nullptr;
    // An option that gate_option knows can still carry a bad value, which comes back through
    // wrong.
    if (gate_option(option, config, &wrong)) {
      if (wrong != nullptr) return wrong;
    } else if (const char* listen = option_value(option, "--listen")) {
      config->listen = daemon_unix_path(listen);
      if (config->listen == nullptr) return "a --listen that is not unix:PATH";
    } else {
      return "an unknown option";
    }
  }
  return gate_operands(argc, argv, o.next, config);
}
