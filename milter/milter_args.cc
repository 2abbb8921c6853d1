/*
 * Reads tovrin-milter's command line into config. The defaults are set first. Each option is then
 * offered to gate_option, the rules' own reader, before the milter's --listen, --trusted and
 * --idle are tried, and the operands left after the options go to gate_operands. The first problem
 * ends the reading and is returned as its text; null means every option and operand was taken.
 */
#include "milter/milter.h"
#include "support/helpers.h"
#include "support/options.h"

const char* milter_args(int argc, char** argv, milter_config* config) {
  gate_settings_start(config);
  config->listen = nullptr;
  config->trusted_count = 0;
  config->idle = MILTER_IDLE_SECONDS;
  options o = options_start(argc, argv, "--");
  while (char* option = option_next(&o)) {
    const char* wrong = nullptr;
    if (gate_option(option, config, &wrong)) {
      if (wrong != nullptr) return wrong;
    } else if (const char* listen = option_value(option, "--listen")) {
      config->listen = daemon_unix_path(listen);
      if (config->listen == nullptr) return "a --listen that is not unix:PATH";
    } else if (const char* network = option_value(option, "--trusted")) {
      if (config->trusted_count == MILTER_NETWORKS_MAX) return "more trusted networks than tovrin-milter keeps";
      if (!milter_network_read(network, &config->trusted[config->trusted_count++]))
        return "a trusted network that is not ADDRESS or ADDRESS/BITS";
    } else if (const char* idle = option_value(option, "--idle")) {
      // Seconds run from 1 to 86400 * 7, one week.
      if (!num_whole(idle, &config->idle) || config->idle == 0 || config->idle > 86400 * 7)
        return "an --idle that is not a number of seconds up to a week";
    } else {
      return "an unknown option";
    }
  }
  return gate_operands(argc, argv, o.next, config);
}
