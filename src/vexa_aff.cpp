// vexa_aff: applies the affine transformation W' = A * W + B to every image
// of a sequence and writes the results as an image sequence. A (2 x 2) and
// B are given in world coordinates of the reference system of option "rsys"
// (default: the image system); the framework's affine resampling fills each
// output image from its input and carries the geometry along.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vexapack/VexaError.h"
#include "vexapack/VexaImage.h"
#include "vexapack/VexaOption.h"
#include "vexapack/VexaParameter.h"
#include "vexapack/VexaRoutine.h"
#include "vexa_program_io.h"

namespace {

constexpr const char *kUsage =
    "[options] \n                <i1nam> <onam> <i1fst> <i1lst> <i1inc> \n"
    "                <odum> <odim1> <odim2> \n"
    "                <t00> <t01> <t10> <t11> <t20> <t21>\n"
    "          --- Affine transformation of an image sequence --- ";
constexpr const char *kVersion = "vexa_aff V4.08 2012-01-31";

// One coefficient: the option "t<col><row>" holds t[col][row] of the matrix
// (t[0], t[1] the columns of A, t[2] the shift B).
struct Coefficient {
  const char *name;
  const char *defval;
  int col, row;
  const char *prompt;
};

// In the order of the option definitions (and of the evaluation per image):
// row 1 of A and B, then row 2.
constexpr Coefficient kCoefficients[] = {
    {"t00", "1.0", 0, 0, "T00"}, {"t10", "0.0", 1, 0, "T10"}, {"t20", "0.0", 2, 0, "T20"},
    {"t01", "0.0", 0, 1, "T01"}, {"t11", "1.0", 1, 1, "T11"}, {"t21", "0.0", 2, 1, "T21"},
};
// The positional order of the coefficients: column by column.
constexpr int kPositional[] = {0, 3, 1, 4, 2, 5};

constexpr const char *kMatrixText[] = {
    "",
    "                  ( T00, T10 )       ( T20 )",
    " T = (A,B) :  A = |          | ; B = |     |",
    "                  ( T01, T11 )       ( T21 )",
    "",
    " W' = A * W + B",
    " with coordinates W (input image), W' (output image)",
    "",
};

void user_io(CmdBlk *pcb, ImgBlk *ib, int *pstatus) {
  print_banner(pcb);
  block_arguments(pcb, ib, nullptr, pstatus);
  if (*pstatus != Success) return;

  if (pcb->Prompt.V)
    for (const char *line : kMatrixText) std::puts(line);

  IO_flexp *records[6];
  for (int i = 0; i < 6; ++i) {
    records[i] = static_cast<IO_flexp *>(
        option_parameter_search(kCoefficients[kPositional[i]].name, pcb, pstatus));
    if (*pstatus != Success || !records[i]) return;
  }
  for (int i = 0; i < 6; ++i) {
    // The default is the record's own text (the option default or the value
    // given as option): a copy, since the reader copies it into the record.
    char prompt[8];
    char defval[IO_len];
    std::snprintf(prompt, sizeof prompt, "%s", kCoefficients[kPositional[i]].prompt);
    std::snprintf(defval, sizeof defval, "%s", records[i]->V);
    argv_flexp(pcb, prompt, records[i], defval, pstatus);
    if (*pstatus != Success) return;
  }

  std::vector<SummaryLine> lines;
  for (int i = 0; i < 6; ++i) lines.push_back({kCoefficients[kPositional[i]].prompt, records[i]});
  print_summary(pcb, ib, lines);
}

void define_options(CmdBlk *pcb) {
  for (const Coefficient &c : kCoefficients) option_define(IO_tpflexp, c.name, c.defval, pcb);
}

}  // namespace

void vexa_aff(CmdBlk *pcb, long *num, ImgHeadBlk *ihb, int *pstatus) {
  *pstatus = Success;
  print_calculating(pcb, ihb);
  if (pcb->ImgBlkLen != 2) {
    std::printf("%d images found, 1 input and 1 output image required\n", pcb->ImgBlkLen);
    set_function_context(pcb, "not one input and one output block");
    *pstatus = Failed;
    return;
  }
  // Evaluated anew for every image: bracket keys may refer to its header.
  double t[3][2];
  for (const Coefficient &c : kCoefficients) {
    IO_float v = option_float(c.name, pcb, pcb->ib, num, 1, pstatus);
    if (*pstatus != Success) return;
    t[c.col][c.row] = v.V;
  }
  if (pcb->TestBit)
    for (const Coefficient &c : kCoefficients)
      std::printf("t[%d][%d] = %g\n", c.col, c.row, t[c.col][c.row]);
  set_function_context(pcb, nullptr);
  Affine(pcb, ihb, 1, 0, t, 0, pstatus);
}

int main(int, char **argv) {
  return run_image_program({kUsage, kVersion, define_options, nullptr, user_io, vexa_aff}, argv);
}
