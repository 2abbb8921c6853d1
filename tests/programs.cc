/*
 * Runs each refusal case through the given runner with a default child setup, and checks its exit
 * status, standard error and standard output.
 */
#include "tests/programs.h"

#include <gtest/gtest.h>

void expect_refusals(child_result (*run)(const std::vector<std::string>&,
                                          const std::vector<std::string>&, const child_setup&),
                     const std::vector<refusal_case>& cases) {
  for (const auto& c : cases) {
    const auto r = run(c.args, c.env, child_setup{});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    // An empty expected output requires empty standard output; otherwise only the leading part is
    // compared, so any text after it may vary.
    if (c.out.empty())
      EXPECT_EQ(r.out, "");
    else
      EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
  }
}
