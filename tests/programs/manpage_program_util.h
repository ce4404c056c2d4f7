// Checks of the manual pages against the programs: the options of a
// program's "+h" listing, each with its number of values, in the page's
// OPTIONS; the page rendered by groff without a warning; every example
// command run as the page shows it; a case for every listed exit status and
// for every quoted message, each run as a user runs it.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <set>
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

// groff renders doc/man/<name> with the man macros for a UTF-8 terminal,
// all warnings on, and says nothing on standard error.
inline void ExpectPageRendersClean(const std::string &name) {
  const std::string groff = FindInPath("groff");
  if (groff.empty()) GTEST_SKIP() << "groff not found: " << name << " is not rendered";
  const std::string page = std::string(VEXA_TEST_SOURCE_DIR) + "/../doc/man/" + name;
  const ProgramResult r = RunProgram(groff, {"-man", "-ww", "-Tutf8", page});
  EXPECT_EQ(r.status, 0) << name;
  EXPECT_NE(r.out, "") << name;
  EXPECT_EQ(r.err, "") << name;
}

// The name of the program under test, as the pages write it.
inline std::string ProgramName() {
  const std::string path = ProgramPath();
  return path.substr(path.rfind('/') + 1);
}

// A page's command as the shell runs it in the current directory: the
// program's name where a command starts (first, or after "|", "&&", ";")
// is the program under test, and "tools/make_example.py" the generator of
// the source tree.
inline std::string ShellCommand(const std::string &command) {
  const std::string program = ProgramName();
  const std::string generator = "tools/make_example.py";
  std::string out, word;
  bool starts = true;
  std::istringstream words(command);
  while (words >> word) {
    // Appended piece by piece (g++ 12 warns falsely on "'" + string).
    if (starts && word == program)
      out.append("'").append(ProgramPath()).append("'");
    else if (word == generator)
      out.append("'").append(VEXA_TEST_SOURCE_DIR).append("/../").append(generator).append("'");
    else
      out.append(word);
    out.append(" ");
    starts = word == "|" || word == "&&" || word == ";";
  }
  return out;
}

// Every command of the page's EXAMPLES, run one after the other by /bin/sh
// in the current directory, ends with 0, says nothing on standard error and
// prints the lines the page shows after it (as AsShown gives both).
inline void ExpectExamplesRunAsShown(const std::string &name) {
  const ManPage page = ReadManPage(name);
  ASSERT_TRUE(page.found) << name;
  const std::vector<ManCommand> commands = ExampleCommands(page);
  ASSERT_FALSE(commands.empty()) << name;
  for (const ManCommand &c : commands) {
    const ProgramResult r = RunProgram("/bin/sh", {"-c", ShellCommand(c.command)});
    EXPECT_EQ(AsShown(r.out), AsShown(c.out)) << c.command;
    EXPECT_EQ(r.err, "") << c.command;
    EXPECT_EQ(r.status, 0) << c.command;
  }
}

// A run of the program under test for a listed exit status: its arguments,
// standard input and added environment, and a text its standard error
// holds; run false for a case this build cannot run (it still stands for
// its status).
struct StatusCase {
  int status;
  std::vector<std::string> args;
  std::string err_has;
  std::string input = "";
  std::vector<std::string> env = {};
  bool run = true;
  // A shell command that runs the program as "$0" "$@" (a redirection, a
  // tracer; none: the program is run as it is).
  std::string shell = "";
};

// The statuses listed in the page's EXIT STATUS are those of the cases, and
// each case ends with its status, its text on standard error (nothing for
// 0); a listed failure whose paragraph begins with its name ("ScanError:
// ...") shows that name in the status line of one of its cases
// ("Status = 3 -- ScanError").
inline void ExpectListedStatusesHaveCases(const std::string &name,
                                          const std::vector<StatusCase> &cases) {
  const ManPage page = ReadManPage(name);
  ASSERT_TRUE(page.found) << name;
  const std::vector<ManStatus> listed = ListedStatuses(page);
  ASSERT_FALSE(listed.empty()) << name;
  std::set<int> in_page, in_cases;
  for (const ManStatus &s : listed) in_page.insert(s.status);
  for (const StatusCase &c : cases) in_cases.insert(c.status);
  EXPECT_EQ(in_page, in_cases) << name << ": the statuses of the page and of the cases";
  std::set<int> named;
  for (const StatusCase &c : cases) {
    if (!c.run) {
      named.insert(c.status);
      continue;
    }
    std::string described = "status " + std::to_string(c.status) + ":";
    for (const std::string &a : c.args) described += " '" + a + "'";
    std::vector<std::string> args = c.args;
    std::string program = ProgramPath();
    if (!c.shell.empty()) {
      described += " in: " + c.shell;
      args.insert(args.begin(), {"-c", c.shell, program});
      program = "/bin/sh";
    }
    const ProgramResult r = RunProgram(program, args, c.input, c.env);
    EXPECT_EQ(r.status, c.status) << described << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << described << "\n" << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "") << described;
    }
    for (const ManStatus &s : listed) {
      const int shown = s.status == 255 ? -1 : s.status;
      if (s.status == c.status && !s.name.empty() &&
          r.err.find("Status = " + std::to_string(shown) + " -- " + s.name) != std::string::npos)
        named.insert(s.status);
    }
  }
  for (const ManStatus &s : listed) {
    if (s.status != 0 && !s.name.empty()) {
      EXPECT_TRUE(named.count(s.status)) << name << ": no case of " << s.status << " shows "
                                         << s.name;
    }
  }
}

// A run of the program under test that prints a quoted message: its
// arguments and standard input, and the stream the message is on ('o'
// standard output, 'e' standard error, 'a' either).
struct MessageCase {
  std::string message;
  std::vector<std::string> args;
  char stream;
  std::string input = "";
};

// The messages the page quotes are those of the cases, and each case prints
// its message on its stream.
inline void ExpectQuotedMessagesHaveCases(const std::string &name,
                                          const std::vector<MessageCase> &cases) {
  std::vector<std::string> quoted = QuotedMessages(name);
  ASSERT_FALSE(quoted.empty()) << name;
  std::set<std::string> in_page(quoted.begin(), quoted.end()), in_cases;
  for (const MessageCase &c : cases) in_cases.insert(c.message);
  EXPECT_EQ(in_page, in_cases) << name << ": the quoted messages of the page and of the cases";
  for (const MessageCase &c : cases) {
    std::string described = "\"" + c.message + "\":";
    for (const std::string &a : c.args) described += " '" + a + "'";
    const ProgramResult r = RunProgram(ProgramPath(), c.args, c.input);
    const std::string text = c.stream == 'o' ? r.out : c.stream == 'e' ? r.err : r.out + r.err;
    EXPECT_NE(text.find(c.message), std::string::npos)
        << described << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
  }
}

}  // namespace mantest
