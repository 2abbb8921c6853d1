// Running the built programs the way their callers do.
#pragma once

#include <time.h>

#include <string>
#include <vector>

#include "tests/child.h"
#include "tests/tags.h"

// The programs as the build makes them for installing, and the test-only
// copies of them (tests/CMakeLists.txt) in a folder of their own.
inline const std::string program_dir = TOVRIN_PROGRAM_DIR;
inline const std::string twin_dir = TOVRIN_TWIN_DIR;
inline const std::string create_path = program_dir + "/tovrin-create";
inline const std::string check_path = program_dir + "/tovrin-check";
inline const std::string rotating_path = program_dir + "/tovrin-check-rotating";
inline const std::string policy_path = program_dir + "/tovrin-policy";
inline const std::string secret_replace_path = program_dir + "/tovrin-secret-replace";
inline const std::string tagmap_path = program_dir + "/tovrin-tagmap";

// An environment with SENDER set to sender, and a PATH for good measure.
// The wall clock's second as the programs read it. glibc's time() reads
// the kernel's coarse clock, which may still show the second before the
// one a program just read with clock_gettime.
inline unsigned long long clock_seconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<unsigned long long>(now.tv_sec);
}

inline std::vector<std::string> sender_env(const std::string& sender) {
  return {"PATH=/usr/bin:/bin", "SENDER=" + sender};
}

// Runs the program at path with argv[0] set to name, then args.
inline child_result run_named(const std::string& path, const char* name,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const child_setup& setup) {
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(path, argv, env, setup);
}

inline child_result run_create(const std::vector<std::string>& args,
                               const std::vector<std::string>& env,
                               const child_setup& setup = {}) {
  return run_named(create_path, "tovrin-create", args, env, setup);
}

inline child_result run_check(const std::vector<std::string>& args,
                              const std::vector<std::string>& env,
                              const child_setup& setup = {}) {
  return run_named(check_path, "tovrin-check", args, env, setup);
}

inline child_result run_rotating(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env,
                                 const child_setup& setup = {}) {
  return run_named(rotating_path, "tovrin-check-rotating", args, env, setup);
}

// A run that must fail: its environment, arguments, status and the exact
// line on standard error; standard output stays empty, or begins with out.
struct refusal_case {
  std::vector<std::string> env;
  std::vector<std::string> args;
  int status;
  std::string err;
  std::string out = "";
};

// Runs every case through run (run_create or run_check) and compares.
void expect_refusals(child_result (*run)(const std::vector<std::string>&,
                                          const std::vector<std::string>&, const child_setup&),
                     const std::vector<refusal_case>& cases);
