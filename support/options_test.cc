/*
 * Tests the option reader and the name list. options_start takes the argument vector and the lead
 * that marks an option, option_next yields each leading option in turn, and o.next is left at the
 * first operand. option_value and option_is match a single option word against a name.
 * name_list_add splits a colon-separated list in place, or takes the text as one name, and checks
 * each name with a given predicate.
 */
#include "support/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/name_list.h"

namespace {

// The options read from words, and the first operand's index.
std::string read_options(std::vector<std::string> words, const char* lead) {
  // argv[0] stands for the program name, so options are read from index 1 and an empty list leaves
  // o.next at 1.
  std::vector<char*> argv = {const_cast<char*>("program")};
  // words is taken by value so that its strings stay alive and writable for the whole reading.
  for (auto& w : words) argv.push_back(w.data());
  options o = options_start(static_cast<int>(argv.size()), argv.data(), lead);
  std::string seen;
  while (const char* word = option_next(&o)) seen += std::string(word) + " ";
  // Example: the words {"--a=1", "--b", "s", "--c"} with lead "--" give "--a=1 --b | 3", because
  // the operand "s" stops the reading and "--c" is never seen.
  return seen + "| " + std::to_string(o.next);
}

}  // namespace

TEST(Options, EndAtTheFirstOperandOrAfterTwoDashes) {
  struct options_case {
    std::vector<std::string> words;
    const char* lead;
    std::string seen;
  };
  // With lead "--", "-d" and a lone "-" are operands. A "--" word ends the options and is skipped,
  // so {"--a", "--", "--b"} leaves next at 3 and "--b" becomes an operand. With lead "-",
  // "--retire" is still an option.
  const options_case cases[] = {
      {{}, "--", "| 1"},
      {{"--a=1", "--b", "s", "--c"}, "--", "--a=1 --b | 3"},
      {{"--a", "--", "--b"}, "--", "--a | 3"},
      {{"-d", "--a"}, "--", "| 1"},
      {{"-", "--a"}, "--", "| 1"},
      {{"-h", "--retire", "s"}, "-", "-h --retire | 3"},
      {{"--", "-k"}, "-", "| 2"},
      {{"-", "-k"}, "-", "| 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_options(c.words, c.lead), c.seen) << c.seen;

  // A writable array, since option_value returns a char pointer into the word.
  char word[] = "--lifetime=60";
  EXPECT_STREQ(option_value(word, "--lifetime"), "60");
  // option_value needs the name followed at once by "=", so a prefix of the name does not match,
  // and neither does a longer text.
  EXPECT_EQ(option_value(word, "--life"), nullptr);
  EXPECT_EQ(option_value(word, "--lifetime=6"), nullptr);
  EXPECT_TRUE(option_is("--bounce", "--bounce"));
  EXPECT_FALSE(option_is("--bounces", "--bounce"));
  // option_is wants the whole word, so a value after "=" means no match.
  EXPECT_FALSE(option_is("--bounce=1", "--bounce"));
}

namespace {

// Refuses any name that begins with 'x', so the tests can show a refused name failing the whole
// list.
bool no_x(const char* name) { return name[0] != 'x'; }

// The names a list holds after adding text, joined by "|"; "refused"
// where the adding failed.
std::string listed(std::string text, bool several) {
  // Zeroed, so the count starts at 0.
  name_list list = {};
  if (!name_list_add(&list, text.data(), several, no_x)) return "refused";
  std::string names;
  for (int k = 0; k < list.count; ++k) names += std::string(k == 0 ? "" : "|") + list.names[k];
  return names;
}

}  // namespace

TEST(NameList, SplitsListsAsEximWritesThemOrTakesOneNameAsItStands) {
  EXPECT_EQ(listed("a.example", true), "a.example");
  EXPECT_EQ(listed("a : b:c", true), "a|b|c");
  EXPECT_EQ(listed(" a\t:\tb ", true), "a|b");
  // An empty name between colons, after a trailing colon or as the whole text refuses the list.
  EXPECT_EQ(listed("a::b", true), "refused");
  EXPECT_EQ(listed("a:", true), "refused");
  EXPECT_EQ(listed("", true), "refused");
  EXPECT_EQ(listed("a:xb", true), "refused");
  // Without several, the text is one name even when it holds colons and blanks.
  EXPECT_EQ(listed("a : b", false), "a : b");
  EXPECT_EQ(listed("xa", false), "refused");
  EXPECT_EQ(listed("", false), "refused");
  std::string many;
  // NAME_LIST_MAX names, each followed by a colon. Adding "n" makes one name too many and is
  // refused. Dropping the last colon leaves exactly NAME_LIST_MAX names, which is accepted.
  for (int k = 0; k < NAME_LIST_MAX; ++k) many += "n:";
  EXPECT_EQ(listed(many + "n", true), "refused");
  EXPECT_NE(listed(many.substr(0, many.size() - 1), true), "refused");
}
