// Console texts shared by the two image programs: the banner with the
// program's name and version, the summary of the block arguments, the
// progress line of the per-image routine, and the error context of that
// routine.
#pragma once

#include <string>
#include <vector>

#include "vexapack/VexaDefinition.h"

// argv[0] after its last "/" (at most IO_len - 1 characters).
std::string program_file_name(CmdBlk *pcb);

// With no argument after the program name the line "Usage: <name> <usage>";
// then an empty line, "   <name> <version>" and an empty line.
void print_banner(CmdBlk *pcb);

// The positional arguments of the blocks (ArgvBlocks with the extension of
// the default output name, or ArgvFilenames when extension is null), then
// the check that input 1's geometry serves the reference systems of "rsys"
// and "usys". Sets the status of the first failing step.
void block_arguments(CmdBlk *pcb, ImgBlk *ib, const char *extension, int *pstatus);

// A line of the argument summary: the label and the value's text.
struct SummaryLine {
  const char *label;
  const IO_flexp *value;
};

// The argument summary: an empty line, one line for each value of input
// block 1 and output block 0 that is set (names, image numbers, output dummy
// and dimensions), then the program's lines whose values are set, an empty
// line, and with the debug level the dump of the blocks.
void print_summary(CmdBlk *pcb, ImgBlk *ib, const std::vector<SummaryLine> &program_lines);

// "\n Calculating ihb[0, n] = Function(ihb[ 1, m] )" and an empty line.
void print_calculating(const CmdBlk *pcb, const ImgHeadBlk *ihb);

// Records the context of the program's routine (the program, "Function" for
// the per-image routine) with a message, so that the final report names the
// routine and not the option reader that ran last.
void set_function_context(const CmdBlk *pcb, const char *message,
                          const char *routine = "Function");

// An image program: its texts, its options and its three routines.
struct ImageProgram {
  const char *usage;
  const char *version;
  void (*define_options)(CmdBlk *pcb);    // option_define for each program option
  void (*preset_blocks)(ImgBlk *ib);      // after the options are read; may be null
  void (*user_io)(CmdBlk *pcb, ImgBlk *ib, int *pstatus);  // positional arguments
  ImageLoopFunction routine;              // the per-image routine
  // Just before the image loop writes an output image (complete); may be null.
  ImageLoopFunction complete = nullptr;
  // After the image loop, before the final report; may be null. It may set
  // a failure status when the run has succeeded so far.
  void (*finish)(CmdBlk *pcb, int *pstatus) = nullptr;
};

// The start-up of an image program with one input and one output block:
// the option tables, the program options, the leading options, then (when
// they were read) the positional arguments between argv_start and argv_end
// (surplus words are warned of only when all were read) and (when those
// succeeded) the image loop with all inputs needed, then the program's
// finish. Returns the final report's status, the exit status.
int run_image_program(const ImageProgram &program, char **argv);
