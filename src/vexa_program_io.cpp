#include "vexa_program_io.h"

#include <cstdio>

#include "vexapack/VexaError.h"
#include "vexapack/VexaImage.h"
#include "vexapack/VexaInput.h"
#include "vexapack/VexaOption.h"
#include "vexapack/VexaRoutine.h"

std::string program_file_name(CmdBlk *pcb) {
  char name[IO_len];
  char slash[] = "/";
  char empty[] = "";
  char *argv0 = pcb->argv && pcb->argc > 0 && pcb->argv[0] ? pcb->argv[0] : empty;
  RightFR(argv0, slash, name, IO_len);
  return name;
}

void print_banner(CmdBlk *pcb) {
  const std::string name = program_file_name(pcb);
  if (pcb->argc <= 1) std::printf("Usage: %s %s\n", name.c_str(), pcb->MainHelp);
  std::printf("\n");
  std::printf("   %s %s\n", name.c_str(), pcb->MainVersion);
  std::printf("\n");
}

void block_arguments(CmdBlk *pcb, ImgBlk *ib, const char *extension, int *pstatus) {
  // Header blocks of the first input image and of the output made from it:
  // header values only, released before the image loop reads them again.
  ImgHeadBlk ihb[2];
  init_header_block(ihb, 0);
  init_header_block(ihb, 1);
  if (extension)
    ArgvBlocks(pcb, ib, ihb, nullptr, extension, 0, 1, pstatus);
  else
    ArgvFilenames(pcb, ib, ihb, 0, 1, pstatus);
  float Off_1, Off_2, Ps_1, Ps_2;  // not kept
  if (*pstatus == Success) GetReference(pcb->RSys.V, 1, ihb, &Off_1, &Off_2, &Ps_1, &Ps_2, pstatus);
  if (*pstatus == Success) GetReference(pcb->USys.V, 1, ihb, &Off_1, &Off_2, &Ps_1, &Ps_2, pstatus);
  // Releasing records its own error context: keep the failing routine's.
  const int status = *pstatus;
  if (status == Success) {
    FreeImage(pcb, 0, ihb);
    FreeImage(pcb, 1, ihb);
  }
  *pstatus = status;
}

void print_summary(CmdBlk *pcb, ImgBlk *ib, const std::vector<SummaryLine> &program_lines) {
  const ImgBlk &in = ib[1];
  const ImgBlk &out = ib[0];
  auto line = [](const char *label, const char *text) { std::printf("%-19s: %s\n", label, text); };
  std::printf("\n");
  if (in.Name.I) line("i/p file", in.Name.V);
  if (out.Name.I) line("o/p file", out.Name.V);
  if (in.First.I) std::printf("%-19s: %ld\n", "first image", in.First.V);
  if (in.Last.I) std::printf("%-19s: %ld\n", "last image", in.Last.V);
  if (in.Inc.I) std::printf("%-19s: %ld\n", "increment", in.Inc.V);
  if (out.Dummy.I) line("output dummy", out.Dummy.V);
  if (out.Dim[1].I) line("output dimension 1", out.Dim[1].V);
  if (out.Dim[2].I) line("output dimension 2", out.Dim[2].V);
  for (const SummaryLine &l : program_lines)
    if (l.value->I) line(l.label, l.value->V);
  std::printf("\n");
  if (pcb->TestBit) {
    PrintBlocks(pcb, ib);
    std::printf("\n");
  }
}

void print_calculating(const CmdBlk *pcb, const ImgHeadBlk *ihb) {
  std::printf("\n Calculating ihb[0,% ld] = Function(", ihb[0].ImNum);
  for (int b = 1; b < pcb->ImgBlkLen; ++b) std::printf("ihb[% d,% ld] ", b, ihb[b].ImNum);
  std::printf(")\n\n");
}

void set_function_context(const CmdBlk *pcb, const char *message, const char *routine) {
  SetVexaError(pcb->MainName, routine, message);
}

int run_image_program(const ImageProgram &program, char **argv) {
  CmdBlk cb;
  ImgBlk ib[2];
  int status = Success;
  int arg_no = 0;
  InitOptions(program.usage, program.version, nullptr, 1, &cb, ib, 2);
  program.define_options(&cb);
  ReadOptions(argv, &arg_no, &cb, ib, &status);
  if (program.preset_blocks) program.preset_blocks(ib);
  if (status == Success) {
    argv_start(&cb, 1);
    program.user_io(&cb, ib, &status);
    // A refused argument ends the reading before the last reader: the words
    // behind it are not surplus, and the refusal is reported alone.
    if (status != Success && cb.parg_no) *cb.parg_no = cb.argc;
    argv_end(&cb);
    if (status == Success) ImageLoop(&cb, ib, program.routine, nullptr, program.complete, 1, &status);
  }
  if (program.finish) program.finish(&cb, &status);
  std::fflush(stdout);
  return ReportVexaStatus(status, 0);
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer an allocation that cannot be had returns null as
// the C library's does (a header may claim an image of any size), so that
// the programs report it as with the plain build instead of being stopped.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif
