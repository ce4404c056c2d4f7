// Whole-process test runner: starts a program with arguments and standard
// input, and returns what it wrote on standard output and standard error and
// its exit status; and the table case of one such run with its expectations.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  std::string out;   // standard output
  std::string err;   // standard error
  int status = -1;   // exit status (0..255), or -1 when it did not exit normally
};

// Runs `path` with `args` (argv[1]...), feeding `input` on standard input.
// `env` entries ("NAME=value") are added to the environment of the child.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::string& input = "",
                         const std::vector<std::string>& env = {});

// Path of the program under test (set by the build).
std::string ProgramPath();

// One run of the program under test with the exact standard output, standard
// error and exit status it must give.
struct ProgramCase {
  std::vector<std::string> args;
  std::string input;
  std::string out;
  std::string err;
  int status;
};

// The case for failure messages: the program's file name, each argument in
// single quotes (its first 40 characters) and the first 60 characters of the
// input.
std::string DescribeCase(const ProgramCase &c);

// Runs ProgramPath() with the case's arguments and input and expects its
// standard output, standard error and exit status exactly.
void CheckCase(const ProgramCase &c);
