// Checks of the manual pages against the programs: the options of a
// program's "+h" listing, each with its number of values, in the page's
// OPTIONS, and the page rendered by groff without a warning.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manpage_test_util.h"
#include "run_program.h"

namespace mantest {

// One option of the "+h" listing, as "-shft [ 2, F]": name with its sign,
// number of values and type letter.
struct HelpOption {
  std::string name;
  int npar;
  char type;
};

// The options listed between "List of options" and "Number of image blocks".
inline std::vector<HelpOption> HelpOptions(const std::string &help) {
  std::vector<HelpOption> options;
  const size_t begin = help.find("List of options");
  const size_t end = help.find("Number of image blocks");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return options;
  // Each item: sign and name, " [", blanks, the count, ",", blanks, the letter, "]".
  const std::string list = help.substr(begin, end - begin);
  for (size_t open = list.find(" ["); open != std::string::npos; open = list.find(" [", open + 1)) {
    size_t start = open;
    while (start > 0 && list[start - 1] != ' ' && list[start - 1] != '\n') --start;
    size_t i = open + 2;
    while (i < list.size() && list[i] == ' ') ++i;
    const size_t digits = i;
    while (i < list.size() && std::isdigit(static_cast<unsigned char>(list[i]))) ++i;
    if (i == digits || start == open || (list[start] != '-' && list[start] != '+')) continue;
    const int npar = std::atoi(list.substr(digits, i - digits).c_str());
    if (i >= list.size() || list[i++] != ',') continue;
    while (i < list.size() && list[i] == ' ') ++i;
    if (i + 1 >= list.size() || list[i + 1] != ']') continue;
    options.push_back({list.substr(start, open - start), npar, list[i]});
  }
  return options;
}

// Every listed option has a paragraph in the page's OPTIONS whose tag names
// it: a flag as "+name" and "-name" without values, any other option with as
// many value words after the option names as the listing gives.
inline void ExpectOptionsInPage(const std::vector<HelpOption> &options, const ManPage &page) {
  for (const HelpOption &o : options) {
    const std::string bare = o.name.substr(1);
    bool named = false, matches = false;
    for (const ManEntry &e : page.entries) {
      if (e.section != "OPTIONS") continue;
      std::vector<std::string> names, values;
      for (const std::string &w : Words(e.tag)) {
        const bool option_word = (w[0] == '-' || w[0] == '+') && w.size() > 1;
        (option_word && values.empty() ? names : values).push_back(w);
      }
      auto has = [&](const std::string &n) {
        for (const std::string &x : names)
          if (x == n) return true;
        return false;
      };
      if (!has("-" + bare)) continue;
      named = true;
      const bool flag = o.type == '+';
      if (flag ? has("+" + bare) && values.empty()
               : values.size() == static_cast<size_t>(o.npar))
        matches = true;
    }
    EXPECT_TRUE(named) << o.name << " [" << o.npar << ", " << o.type << "] is not in the page";
    EXPECT_TRUE(!named || matches) << o.name << " [" << o.npar << ", " << o.type
                                   << "]: no tag of the page shows it with its values";
  }
}

// The options of the "+h" listing of the program under test, each in the
// page doc/man/<name> with its values.
inline void ExpectHelpListingInPage(const std::string &name) {
  const ProgramResult help = RunProgram(ProgramPath(), {"+h"});
  ASSERT_EQ(help.status, 40);
  const std::vector<HelpOption> options = HelpOptions(help.out);
  ASSERT_FALSE(options.empty()) << help.out;
  const ManPage page = ReadManPage(name);
  ASSERT_TRUE(page.found) << name;
  ExpectOptionsInPage(options, page);
}

// The path of program name in PATH, "" when there is none.
inline std::string FindInPath(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string candidate = dirs.substr(start, colon - start) + "/" + name;
    if (colon > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return "";
}

// groff reads doc/man/<name> with the man macros and all warnings on, and
// says nothing.
inline void ExpectPageRendersClean(const std::string &name) {
  const std::string groff = FindInPath("groff");
  if (groff.empty()) GTEST_SKIP() << "groff not found: " << name << " is not rendered";
  const std::string page = std::string(VEXA_TEST_SOURCE_DIR) + "/../doc/man/" + name;
  const ProgramResult r = RunProgram(groff, {"-man", "-ww", "-z", page});
  EXPECT_EQ(r.status, 0) << name;
  EXPECT_EQ(r.out, "") << name;
  EXPECT_EQ(r.err, "") << name;
}

}  // namespace mantest
