// The manual page doc/man/nqo.1 against the program: each example of the
// page run as a user types it, with the output the page shows, and the page
// rendered without warnings.
#include <gtest/gtest.h>

#include <sstream>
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
  const std::string program = std::string("'").append(ProgramPath()).append("'");
  for (const Example &e : examples) {
    // "nqo" where a command starts (first, or after "| ") is the program under test.
    std::string command, word;
    std::istringstream words(e.command);
    while (words >> word) {
      const bool starts = command.empty() || command.ends_with("| ");
      command.append(starts && word == "nqo" ? program : word).append(" ");
    }
    const ProgramResult r = RunProgram("/bin/sh", {"-c", command});
    EXPECT_EQ(r.out, e.out) << e.command;
    EXPECT_EQ(r.err, "") << e.command;
    EXPECT_EQ(r.status, 0) << e.command;
  }
}

TEST(NqoManPage, RendersWithoutWarnings) { mantest::ExpectPageRendersClean("nqo.1"); }
