// Whole-process tests of the text file of vexa_curves against the other
// files of its run: a text file that is a later input of the run's
// file-number range (through a symbolic or a hard link) or the file behind
// standard output or standard error is refused with FileNameError and every
// file stays as it was; a standard output on a pipe, a terminal,
// "/dev/null" or another file leaves the run as it is.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vexa_curves_test_util.h"

using namespace vexatest;

namespace {

using CurvesOutputs = CurvesTest;

std::string Refused(const std::string &message) {
  return "\nMODULE   : " + ProgramPath() + "\nROUTINE  : Function\n" + message +
         "\nStatus = 42 -- FileNameError\n";
}

// Two numbered inputs of one image each, the second reached through links
// named as text files.
const char *kFiles = R"PY(
img = lambda v: image(1, v, 2, 1, geo(center=(1.0, 0.5)))
write("img01.omx", img([1, 2]))
write("img02.omx", img([3, 4]))
os.symlink("img02.omx", "soft.txt")
os.link("img02.omx", "hard.txt")
)PY";

TEST_F(CurvesOutputs, RefusesATextFileThatIsALaterInputOfTheRange) {
  Py(kCurvesLib + std::string(kFiles));
  std::vector<Refusal> cases;
  for (const std::string text : {"soft", "hard"})
    cases.push_back({{"img%%.omx,1,2", text},
                     Refused("text file " + text + ".txt would overwrite the image file img02.omx"),
                     42});
  ExpectRefusals(cases);
}

TEST_F(CurvesOutputs, RefusesATextFileThatIsTheStandardOutputOrError) {
  Py(kCurvesLib + std::string(kFiles));
  const std::string kept = "#S 1 an earlier result\r\n";
  struct Case {
    const char *redirection;
    bool appends;      // the file keeps its bytes
    const char *shown;  // the stream named, when standard error is not the file
  };
  const Case cases[] = {{"> run.txt", false, "standard output"},
                        {">> run.txt", true, "standard output"},
                        {"2> run.txt", false, nullptr},
                        {"2>> run.txt", true, nullptr},
                        {">> run.txt 2>&1", true, nullptr}};
  const std::vector<std::string> args = {"img01.omx", "run"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.redirection);
    WriteFile("run.txt", kept);
    const std::map<std::string, std::string> before = Snapshot();
    const ProgramResult r = RunRedirected(c.redirection, args);
    EXPECT_EQ(r.status, 42) << Describe(args, r);
    EXPECT_EQ(r.err,
              c.shown ? Refused(std::string("text file run.txt would overwrite the ") + c.shown)
                      : "");
    std::map<std::string, std::string> want = before;
    want["run.txt"] = c.appends ? "file " + kept : "file ";
    EXPECT_EQ(Changed(want, Snapshot()), std::set<std::string>{});
  }
}

TEST_F(CurvesOutputs, StandardOutputOnAPipeATerminalDevNullOrAnotherFileRunsAsBefore) {
  Py(kCurvesLib + std::string(kFiles));
  const std::vector<std::string> args = {"img%%.omx,1,2", "run"};
  const ProgramResult piped = Run(args);
  ASSERT_EQ(piped.status, 0) << Describe(args, piped);
  const std::string text = ReadFile("run.txt");
  Check(kCurvesLib + R"PY(
rows = data_rows(curve_lines("run.txt"))
assert [r[1] for r in rows] == [1.0, 2.0, 3.0, 4.0], rows
print("ok")
)PY");
  ExpectRunsAsOnPipes(args, "run.txt", text, piped.out);
  Check(kCurvesLib + kTerminalLib + "status, shown, err = run_on_terminal(['" + ProgramPath() +
        R"PY(', 'img%%.omx,1,2', 'run'])
assert status == 0 and err == b"", (status, err)
assert b"Writing data to run.txt" in shown, shown
assert [r[1] for r in data_rows(curve_lines("run.txt"))] == [1.0, 2.0, 3.0, 4.0]
print("ok")
)PY");
}

}  // namespace
