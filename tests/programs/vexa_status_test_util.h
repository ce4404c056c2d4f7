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
