// Shared pieces of the whole-process tests of the two image programs' exit
// statuses and reports: the final report as the user reads it, the files the
// cases run on (written by the test's own python3 writer), and a run whose
// input is cut behind the images it has read.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "vexa_program_test_util.h"

namespace vexatest {

// The final report of a failed run: module, routine, message (no line
// when empty) and status line.
inline std::string Report(const std::string &module, const std::string &routine,
                          const std::string &message, const std::string &status) {
  return "\nMODULE   : " + module + "\nROUTINE  : " + routine + "\n" +
         (message.empty() ? "" : message + "\n") + "Status = " + status + "\n";
}

// The report of a data-file library error (status 100).
inline std::string LibraryReport(const std::string &routine, const std::string &message,
                                 const std::string &error) {
  return Report("VexaImage", routine, message + "\n\n" + error + "\n", "100 -- ExternalErrorReport");
}

// one.omx: a 2 x 2 image with a full geometry; three.omx: three of them;
// bare.omx: one without geometry; keep.omx: image 7 of an earlier result;
// dim_*.omx: images whose dimension keys give no array; offset_huge.omx:
// one whose DataValueOffset lies beyond a long; dd.txt, outdir:
// directories.
inline const char *kStatusFiles = R"PY(
keys = [("Center_1", 1.0), ("Center_2", 1.0), ("PSize_1", 1e-4), ("PSize_2", 1e-4),
        ("SampleDistance", 0.5), ("WaveLength", 1e-10)]
img = lambda n, d1=2, d2=2: image(n, [1.0, 2.0, 3.0, 4.0], d1, d2, keys)
write("one.omx", img(1))
write("three.omx", img(1) + img(2) + img(3))
write("bare.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2))
write("keep.omx", image(7, [7.0] * 4, 2, 2, keys))
write("dim_neg.omx", img(1, d1="-8"))
write("dim_zero.omx", img(1, d2="0"))
write("dim_huge.omx", img(1, d1="18446744073709551615"))
write("offset_huge.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2, keys + [("DataValueOffset", "99999999999999999999")]))
os.makedirs("dd.txt")
os.makedirs("outdir")
)PY";

// One refusal per row of (word, text), made by make.
template <class Make>
std::vector<Refusal> RefusalsFor(const std::vector<std::pair<std::string, std::string>> &rows,
                                 Make make) {
  std::vector<Refusal> cases;
  for (const auto &[word, text] : rows) cases.push_back(make(word, text));
  return cases;
}

// The images of kStatusFiles whose dimension keys give no array, each run
// into output: refused with the file, the image and the key named.
inline std::vector<Refusal> BadDimensionRefusals(const std::string &output) {
  return RefusalsFor({{"dim_neg.omx", "Dim_1 = -8"},
                      {"dim_zero.omx", "Dim_2 = 0"},
                      {"dim_huge.omx", "Dim_1 = 18446744073709551615"}},
                     [&](const std::string &file, const std::string &key) {
                       return Refusal{{file, output},
                                      LibraryReport("ReadImageHeader", file + ", Image : 1, " + key,
                                                    "MissingArrayDimensions"),
                                      100, output};
                     });
}

// The refusal of offset_huge.omx, run into output: the key is named.
inline Refusal OffsetBeyondALong(const std::string &output) {
  return {{"offset_huge.omx", output},
          "ERROR: get_binary_array: header value DataValueOffset = 99999999999999999999 lies "
          "outside the range of a long\n" +
              LibraryReport("ReadImage", "offset_huge.omx, Image : 1", "CouldNotGetBinaryArray"),
          100, output};
}

// input run into the missing file output (in the scratch directory dir)
// opened "old" in each open mode that asks for an existing file: refused
// with FileNotFound and the file's name.
inline std::vector<Refusal> MissingOldOutputRefusals(const std::string &dir,
                                                     const std::string &input,
                                                     const std::string &output) {
  std::vector<Refusal> cases;
  for (const char *mode : {"o", "o+fp", "o+ip"})
    cases.push_back({{"-omod", mode, input, output},
                     Report("VexaImage", "OpenImageFile", dir + "/" + output, "22 -- FileNotFound"),
                     22});
  return cases;
}

// Runs into output whose first image number cannot be read: 3, 7 and 11,
// the statuses of the expression language below 20.
inline std::vector<Refusal> UnreadableNumberRefusals(const std::string &output) {
  return RefusalsFor({{"abc", "3 -- ScanError: Input conversion error"},
                      {"x", "7 -- NoFloatNumber: This is not a float number"},
                      {"1/0", "11 -- DivByZero: Division by zero"}},
                     [&](const std::string &word, const std::string &status) {
                       return Refusal{{"one.omx", output, word},
                                      Report("VexaOption", "argv_long", word, status),
                                      std::stoi(status), output};
                     });
}

// Inputs the programs cannot take, for the reports that name them: an empty
// file, a text file and the start of a PNG picture (neither an omx nor a BSL
// file), part.omx, an image with a centre and pixel sizes alone, and
// half.omx, one without Center_2.
inline const char *kUnusableFiles = R"PY(
open("empty.omx", "wb").close()
with open("notes.txt", "w") as f:
    f.write("1 2 3\n4 5 6\n")
with open("pic.png", "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + bytes(24))
write("part.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2,
                        [("Center_1", 1.0), ("Center_2", 1.0), ("PSize_1", 1e-4), ("PSize_2", 1e-4)]))
write("half.omx", image(1, [1.0, 2.0, 3.0, 4.0], 2, 2,
                        [("Center_1", 1.0), ("PSize_1", 1e-4), ("PSize_2", 1e-4),
                         ("SampleDistance", 0.5), ("WaveLength", 1e-10)]))
)PY";

// Runs into output whose reports name the cause after the status's own
// text: a number or unit with text the expression does not read (in an
// image option, a positional argument, a command option and a parameter of
// the input's name: the word as given, the part read, the rest), an input
// without images (of the memory asked for) and inputs of neither format.
inline std::vector<Refusal> NamedCauseRefusals(const std::string &output) {
  const std::string failed = "-1 -- Failed: Routine failed";
  auto neither = [&](const std::string &file) {
    return Refusal{{file, output},
                   LibraryReport("OpenImageFile", file + ": neither an omx nor a BSL file",
                                 "CannotOpenAsBslFile"),
                   100, output};
  };
  return {
      {{"-i1pix", "172_umm", "172_um", "one.omx", output},
       Report("VexaImage", "ReadImageHeader", "172_umm: cannot read \"m\" after \"172_um\"", failed),
       255, output},
      {{"-i1pix", "172_um", "0.172 mm", "one.omx", output},
       Report("VexaImage", "ReadImageHeader", "0.172 mm: cannot read \"mm\" after \"0.172\"", failed),
       255, output},
      {{"one.omx", output, "3;4"},
       Report("VexaOption", "argv_long", "3;4: cannot read \";4\" after \"3\"", failed), 255, output},
      {{"-pmin", "1mm+", "one.omx", output},
       Report("VexaOption", "ReadOptions",
              "    -pmin 1mm+ ... \n1mm+: cannot read \"mm+\" after \"1\"", failed),
       255, output},
      {{"one.omx,1,2x", output},
       Report("VexaOption", "argv_line", "2x: cannot read \"x\" after \"2\"", failed), 255, output},
      {{"empty.omx", output},
       LibraryReport("SearchMinMaxImage", "empty.omx: holds no image", "CouldNotFindHeader"), 100,
       output},
      {{"-i1mem", "-1", "one.omx", output},
       LibraryReport("SearchMinMaxImage", "one.omx: holds no image of memory -1",
                     "CouldNotFindHeader"),
       100, output},
      neither("notes.txt"),
      neither("pic.png"),
  };
}

// An answer at the prompt with text after its expression is named too.
inline void ExpectAnAnswerLeftUnreadNamed() {
  const ProgramResult r = RunProgram(ProgramPath(), {}, "one.omx\nout\n3;4\n");
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_EQ(r.err, Report("VexaOption", "argv_long", "3;4: cannot read \";4\" after \"3\"",
                          "-1 -- Failed: Routine failed"));
}

// The report of a reference system without the values it needs: the
// system's line, then in the report the keys missing and their options.
inline std::string MissingValuesReport(const std::string &system, const std::string &missing) {
  return "GetReferenceC : Missing parameters for the chosen reference system (" + system + ")\n" +
         Report("VexaRoutine", "GetReferenceC", "missing: " + missing,
                "-1 -- Failed: Routine failed");
}

// Runs args, then args with words after the last positional argument: the
// second run goes on as the first (standard output and the file the same),
// and its standard error is the warning with the words ignored and the
// usage line (usage: the program's usage text).
inline void ExpectSurplusWordsWarnedOfOnStandardError(const std::vector<std::string> &args,
                                                      const std::string &file,
                                                      const std::string &usage) {
  const ProgramResult plain = RunProgram(ProgramPath(), args);
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  ASSERT_EQ(plain.err, "");
  const std::string written = ReadFile(file);
  ASSERT_FALSE(written.empty());
  ASSERT_EQ(std::remove(file.c_str()), 0);
  std::vector<std::string> more = args;
  more.insert(more.end(), {"extra", "7"});
  const ProgramResult r = RunProgram(ProgramPath(), more);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.err, "WARNING : " + ProgramPath() + " : Too many arguments\nignored: extra 7\nUsage: " +
                       ProgramPath() + " " + usage + "\n");
  EXPECT_EQ(ReadFile(file), written);
}

// A run with a value refused among its positional arguments.
struct RefusedValue {
  std::vector<std::string> args;
  std::string err;
  int status;
};

// Expects each run's exit status and standard error exactly, the banner
// alone on standard output (no warning of surplus arguments, no usage line)
// and no output file.
inline void ExpectReportedAlone(const std::vector<RefusedValue> &cases, const std::string &banner,
                                const std::string &output) {
  for (const RefusedValue &c : cases) {
    SCOPED_TRACE(DescribeCase({c.args, "", "", c.err, c.status}));
    const ProgramResult r = RunProgram(ProgramPath(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, banner);
    struct stat st;
    EXPECT_NE(::stat(output.c_str(), &st), 0) << output;
  }
}

// A run aborted at its first question: exit status 1 with its report.
inline void ExpectAbortAtAQuestion() {
  const ProgramResult r = RunProgram(ProgramPath(), {}, "$exit\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, Report("VexaOption", "argv_line", "", "1 -- Abort: Input aborted"));
}

// Runs PROG with ARGS on in.omx (400 images of 2 x 1 pixels) and cuts the
// file at CUT(the length of one image's block) bytes once the third image has
// been read (the run is then at most the two pages of its output ahead, some
// hundred images): prints the exit status, then standard error.
inline const char *kCutRun = R"PY(
keys = [("Center_1", 1.0), ("Center_2", 0.5), ("PSize_1", 1e-4), ("PSize_2", 1e-4),
        ("SampleDistance", 0.5), ("WaveLength", 1e-10)]
blocks = [image(n, [float(n)] * 2, 2, 1, keys) for n in range(1, 401)]
write("in.omx", b"".join(blocks))
run = PausedRun(PROG, ARGS)
run.read_until(lambda: b"Image : 3 done" in run.out)
os.truncate("in.omx", CUT(len(blocks[0])))
status, err = run.finish()
print(status)
print(err, end="")
)PY";

}  // namespace vexatest
