// The manual page doc/man/nqo.1 against the program: each example of the
// page run as a user types it, with the output the page shows, and the page
// rendered without warnings.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "manpage_program_util.h"

TEST(NqoManPage, ExamplesPrintWhatThePageShows) {
  const mantest::ManPage page = mantest::ReadManPage("nqo.1");
  ASSERT_TRUE(page.found);
  struct Example {
    std::string command;
    std::string out;
  };
  std::vector<Example> examples;
  for (const mantest::ManExample &line : page.examples) {
    if (line.section != "EXAMPLES") continue;
    if (line.text.rfind("$ ", 0) == 0)
      examples.push_back({line.text.substr(2), ""});
    else if (!examples.empty())
      examples.back().out += line.text + "\n";
  }
  ASSERT_FALSE(examples.empty());
  // "nqo" where a command starts is the program under test.
  static const std::regex program(R"((^|\| )nqo( |$))");
  for (const Example &e : examples) {
    const std::string command =
        std::regex_replace(e.command, program, "$1'" + ProgramPath() + "'$2");
    const ProgramResult r = RunProgram("/bin/sh", {"-c", command});
    EXPECT_EQ(r.out, e.out) << e.command;
    EXPECT_EQ(r.err, "") << e.command;
    EXPECT_EQ(r.status, 0) << e.command;
  }
}

TEST(NqoManPage, RendersWithoutWarnings) { mantest::ExpectPageRendersClean("nqo.1"); }
