// Whole-process tests of the output file of vexa_aff against the other files
// of its run: an output that is an input of the run's file-number range
// (also through a symbolic or a hard link), an input opened later that is
// the output written before, and an output that is the file behind standard
// output or standard error are refused with FileNameError and every file
// stays as it was; a standard output on a pipe, a terminal, "/dev/null" or
// another file leaves the run as it is.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "vexa_program_test_util.h"

using namespace vexatest;

namespace {

using AffOutputs = ProgramTest;

std::string Refused(const std::string &routine, const std::string &message) {
  return "\nMODULE   : VexaImage\nROUTINE  : " + routine + "\n" + message +
         "\nStatus = 42 -- FileNameError\n";
}

// img01.omx and img02.omx, two numbered inputs of other values; in.omx a
// single input; out.omx an earlier result holding image 5.
const char *kFiles = R"PY(
write("img01.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2))
write("img02.omx", image(1, [2.0, 4.0, 6.0, 8.0], 2, 2))
write("in.omx", image(1, [5.0, 6.0, 7.0, 8.0], 2, 2))
write("out.omx", image(5, [9.0] * 4, 2, 2))
os.symlink("img02.omx", "soft.omx")
os.link("img02.omx", "hard.omx")
)PY";

TEST_F(AffOutputs, RefusesAnOutputThatIsALaterInputOfTheRange) {
  Py(kFiles);
  auto overwrites = [](const std::string &output, const std::string &input) {
    return Refused("ImageLoop",
                   "output file " + output + " would overwrite the input file " + input);
  };
  std::vector<Refusal> cases;
  for (const std::vector<std::string> &mode :
       {std::vector<std::string>{}, {"-omod", "n"}, {"-omod", "a"}})
    for (const std::string output : {"img02.omx", "soft.omx", "hard.omx"}) {
      std::vector<std::string> args = mode;
      args.insert(args.end(), {"img%%.omx,1,2", output});
      cases.push_back({args, overwrites(output, "img02.omx"), 42});
    }
  // The output is the single input through a link.
  cases.push_back({{"img02.omx", "soft.omx"}, overwrites("soft.omx", "img02.omx"), 42});
  ExpectRefusals(cases);
}

TEST_F(AffOutputs, RefusesAnInputOpenedLaterThatIsTheOutputWrittenBefore) {
  // img03.omx does not exist when the run starts: the output creates it,
  // then the third file cycle would read it as its input.
  Py(kFiles);
  const std::vector<std::string> args = {"-omod", "n", "img%%.omx,1,3", "img03.omx"};
  const ProgramResult r = Run(args);
  EXPECT_EQ(r.status, 42) << Describe(args, r);
  EXPECT_EQ(r.err, Refused("OpenImageFile", "input file img03.omx is the output file img03.omx"));
  // The images completed before stay, whole.
  Check(R"PY(
blocks = read_omx("img03.omx")
assert sorted(blocks) == [("Image.Psd", 1), ("Image.Psd", 2)], sorted(blocks)
assert blocks[("Image.Psd", 1)][2] == [1.0, 2.0, 3.0, 4.0], blocks
assert blocks[("Image.Psd", 2)][2] == [2.0, 4.0, 6.0, 8.0], blocks
print("ok")
)PY");
}

TEST_F(AffOutputs, RefusesAnOutputThatIsTheStandardOutputOrError) {
  Py(kFiles);
  const std::string kept = ReadFile("out.omx");
  struct Case {
    const char *redirection;
    bool appends;      // the file keeps its bytes
    bool stdout_file;  // else standard error is the file
  };
  const Case cases[] = {{"> out.omx", false, true},
                        {">> out.omx", true, true},
                        {"2> out.omx", false, false},
                        {"2>> out.omx", true, false},
                        {"> out.omx 2>&1", false, true}};
  for (const Case &c : cases) {
    for (const bool new_mode : {false, true}) {
      SCOPED_TRACE(std::string(c.redirection) + (new_mode ? " -omod n" : ""));
      WriteFile("out.omx", kept);
      std::vector<std::string> args = {"in.omx", "out.omx"};
      if (new_mode) args.insert(args.begin(), {"-omod", "n"});
      const std::map<std::string, std::string> before = Snapshot();
      const ProgramResult r = RunRedirected(c.redirection, args);
      EXPECT_EQ(r.status, 42) << Describe(args, r);
      // Standard error shows the refusal when it is not the file.
      const bool err_shown =
          c.stdout_file && std::string(c.redirection).find("2>&1") == std::string::npos;
      EXPECT_EQ(r.err, err_shown ? Refused("ImageLoop",
                                           "output file out.omx would overwrite the standard output")
                                 : "");
      std::map<std::string, std::string> want = before;
      want["out.omx"] = c.appends ? "file " + kept : "file ";
      EXPECT_EQ(Changed(want, Snapshot()), std::set<std::string>{});
    }
  }
}

TEST_F(AffOutputs, StandardOutputOnAPipeATerminalDevNullOrAnotherFileRunsAsBefore) {
  Py(kFiles);
  const std::vector<std::string> args = {"-omod", "n", "in.omx", "new.omx"};
  const ProgramResult piped = Run(args);
  ASSERT_EQ(piped.status, 0) << Describe(args, piped);
  const std::string result = ReadFile("new.omx");
  Check(R"PY(
assert read_omx("new.omx")[("Image.Psd", 1)][2] == [5.0, 6.0, 7.0, 8.0]
print("ok")
)PY");
  ExpectRunsAsOnPipes(args, "new.omx", result, piped.out);
  Check(std::string(kTerminalLib) + "status, shown, err = run_on_terminal(['" + ProgramPath() +
        R"PY(', '-omod', 'n', 'in.omx', 'new.omx'])
assert status == 0 and err == b"", (status, err)
assert b"Writing" in shown, shown
assert read_omx("new.omx")[("Image.Psd", 1)][2] == [5.0, 6.0, 7.0, 8.0]
print("ok")
)PY");
}

}  // namespace
