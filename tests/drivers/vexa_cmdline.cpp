// Test driver of the framework's command line: the options of an image
// program with two image blocks and three program options, its positional
// arguments with console prompting, and the recorded command line. It prints
// the values it read and the history line "i0", and ends with the final
// status report, as an image program does before its image loop.
#include <cstdio>

#include "vexapack/VexaDefinition.h"
#include "vexapack/VexaError.h"
#include "vexapack/VexaOption.h"
#include "vexapack/VexaParameter.h"
#include "omxpack/omxio/omxio_header.h"
#include "omxpack/omxio/omxio_history.h"

namespace {

constexpr const char *kUsage =
    "[options] <i1nam> <onam> <i1fst> <odum> <flag> <factor> <title>";
constexpr const char *kVersion = "vexa_cmdline V1.0 test driver";
constexpr const char *kHistoryList = "vexa_cmdline";

char kInputName[] = "input.omx";
char kOutputName[] = "output.omx";
char kNoTitle[] = "";
char kDummy[] = "0";

// The positional arguments: input and output name, first input image,
// output dummy, a flag, a factor and the output title.
void user_io(CmdBlk *pcb, ImgBlk *ib, IO_long *flag, IO_float *factor, int *pstatus) {
  char pname[] = "Input file name", poname[] = "Output file name", pfirst[] = "First image",
       pdummy[] = "Output dummy", pflag[] = "Flag", pfactor[] = "Factor", ptitle[] = "Title";
  argv_filename(pcb, pname, ib, 1, kInputName, pstatus);
  if (*pstatus != Success) return;
  argv_filename(pcb, poname, ib, 0, kOutputName, pstatus);
  if (*pstatus != Success) return;
  argv_long(pcb, pfirst, &ib[1].First, 1, pstatus);
  if (*pstatus != Success) return;
  argv_flexp(pcb, pdummy, &ib[0].Dummy, kDummy, pstatus);
  if (*pstatus != Success) return;
  argv_flag(pcb, pflag, flag, 0, pstatus);
  if (*pstatus != Success) return;
  argv_float(pcb, pfactor, factor, 1.0f, pstatus);
  if (*pstatus != Success) return;
  argv_line(pcb, ptitle, &ib[0].Title, kNoTitle, pstatus);
}

// One line per value: "<name> = <value> (<set flag>)".
void print_values(CmdBlk *pcb, ImgBlk *ib, const IO_long &flag, const IO_float &factor) {
  std::printf("i1nam = %s (%d)\n", ib[1].Name.V, ib[1].Name.I);
  std::printf("i1fst = %ld (%d), i1lst = %ld (%d), i1inc = %ld (%d)\n", ib[1].First.V,
              ib[1].First.I, ib[1].Last.V, ib[1].Last.I, ib[1].Inc.V, ib[1].Inc.I);
  std::printf("onam = %s (%d)\n", ib[0].Name.V, ib[0].Name.I);
  std::printf("odum = %s (%d)\n", ib[0].Dummy.V, ib[0].Dummy.I);
  std::printf("flag = %ld (%d)\n", flag.V, flag.I);
  std::printf("factor = %g (%d)\n", static_cast<double>(factor.V), factor.I);
  std::printf("otit = %s (%d)\n", ib[0].Title.V, ib[0].Title.I);
  int status = Success;
  IO_long hist = option_flag("hist", pcb, &status);
  IO_line head = option_line("head", pcb, ib, nullptr, 1, &status);
  IO_float scal = option_float("scal", pcb, ib, nullptr, 1, &status);
  std::printf("hist = %ld (%d), head = %s (%d), scal = %g (%d)\n", hist.V, hist.I, head.V, head.I,
              static_cast<double>(scal.V), scal.I);
}

// The recorded command line, as it would be written into an image header.
void print_history() {
  int errval = 0, status = 0;
  omx_new_header(kHistoryList);
  omx_history_write_header(kHistoryList, VexaHistoryKey, &errval, &status);
  const char *key = nullptr, *value = nullptr;
  omx_first_header_element(kHistoryList, &key, &value, &errval, &status);
  for (; key; omx_next_header_element(kHistoryList, &key, &value, &errval, &status))
    std::printf("%s = %s\n", key, value);
  omx_free_header(kHistoryList);
}

}  // namespace

int main(int argc, char *argv[]) {
  (void)argc;
  CmdBlk cb;
  ImgBlk ib[2];
  int status = Success;
  int arg_no = 0;

  InitOptions(kUsage, kVersion, nullptr, 1, &cb, ib, 2);
  option_define(IO_tpflag, "hist", "TRUE", &cb);
  option_define(IO_tpline, "head", "none", &cb);
  option_define(IO_tpflexp, "scal", "1", &cb);

  ReadOptions(argv, &arg_no, &cb, ib, &status);
  if (status == Success) {
    IO_long flag = {0, 0};
    IO_float factor = {0.0f, 0};
    argv_start(&cb, 1);
    user_io(&cb, ib, &flag, &factor, &status);
    argv_end(&cb);
    // Only after success: the program-option readers record their own error
    // context, which would hide the failing routine in the report.
    if (status == Success) {
      print_values(&cb, ib, flag, factor);
      print_history();
    }
  }
  return ReportVexaStatus(status, 0);
}
