// Shared pieces of the vexa_curves tests: the fixture, the program's fixed
// texts as the user sees them, and python3 helpers for the test images
// (a geometry whose sizes are powers of two, so that the reference systems
// are exact in single precision) and for comparing text files.
#pragma once

#include <string>
#include <vector>

#include "vexa_program_test_util.h"

namespace vexatest {

inline const char *kUsage =
    "[options] \n                <i1nam> <onam> <i1fst> <i1lst> <i1inc> \n"
    "                <odum> <odim1> <odim2> <ofac> <ocon>";
inline const std::string kFactorLine = "<output image> = <input image> * Factor + Const";
inline const std::string kFactorLines = kFactorLine + "\n" + kFactorLine + "\n";
// The output dummy and the two output dimensions, not given.
inline const std::string kSkippedOutputArguments = "... skipped\n... skipped\n... skipped\n";

inline std::string Banner() { return "\n   vexa_curves vexa_curves V4.74 2012-01-31\n\n"; }

inline const std::string kCurvesLib = R"PY(
import difflib
SPC = "  \t"
P = 2.0 ** -13

def geo(center=(1.5, 0.5), pix=(P, P), dis=0.125, wvl=1e-9, off=(0, 0)):
    return [("Offset_1", off[0]), ("Offset_2", off[1]), ("Center_1", center[0]), ("Center_2", center[1]),
            ("PSize_1", pix[0]), ("PSize_2", pix[1]), ("SampleDistance", dis), ("WaveLength", wvl)]

def vexa(keys):
    # ((Off_1, Ps_1), (Off_2, Ps_2)) of the Vexa system from header keys.
    d = dict(keys)
    return tuple(reference("vexa", O=float(d.get("Offset_%d" % k, 0)), Z=float(d["Center_%d" % k]),
                           P=float(d["PSize_%d" % k]), S=float(d["SampleDistance"]),
                           W=float(d["WaveLength"])) for k in (1, 2))

def wave_k(wvl=1e-9):
    return f32(1e-9 / f32(wvl))

def ramp(d1, d2):
    return [float(i + 10 * j) for j in range(d2) for i in range(d1)]

def expect_lines(name, want):
    got = curve_lines(name)
    if got != want:
        print("\n".join(difflib.unified_diff([repr(l) for l in want], [repr(l) for l in got], "want", "got",
                                             lineterm="")))
        sys.exit(1)
)PY";

using CurvesTest = ProgramTest;

// The lines of a text file without their final CR LF.
inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// A label line: not empty, no scan line, no data line (which begins with a
// number).
inline bool IsLabelLine(const std::string &l) {
  if (l.empty() || l.rfind("#S ", 0) == 0) return false;
  const char c = l[0];
  return !(c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9'));
}

}  // namespace vexatest
