// Debug dumps of programs: variables, instructions and accumulator cells.
// A development aid; the formats are not read back.
#include <cstdio>

#include "bounded.h"
#include "numio.h"
#include "numio_internal.h"

namespace {

void separator(FILE *out, int indent) {
  print_spaces(out, indent);
  std::fputs("--------------------------------\n", out);
}

}  // namespace

// Nothing is printed for a null stream or for n of zero or less.
void print_spaces(FILE *out, int n) {
  if (!out) return;
  for (int i = 0; i < n; ++i) std::fputc(' ', out);
}

// Writes one instruction into buffer and returns buffer. It returns null when buffer is null or
// holds fewer than 50 bytes. A null instruction gives a placeholder text. PUSHVAL shows its value,
// PUSHADDR its address, and any other command its argument count.
char *numprog_ins2str(char *buffer, size_t buflen, NumInstr *ins) {
  if (!buffer || buflen < 50) return nullptr;
  if (!ins) {
    copy_bounded(buffer, buflen, "(no instruction)");
    return buffer;
  }
  const char *name = numprog_cmd2str(ins->Command);
  if (ins->Command == PUSHVAL)
    format_bounded(buffer, buflen, "%10s %10g", name, ins->Value);
  else if (ins->Command == PUSHADDR)
    format_bounded(buffer, buflen, "%10s %p", name, static_cast<void *>(ins->Address));
  else
    format_bounded(buffer, buflen, "%10s (%d args)", name, ins->Nargs);
  return buffer;
}

// Prints nothing when level is zero or less, and returns 0 on every path.
int num_prog_print_variable_list(FILE *out, NumProg *program, int level, int verbose) {
  if (!out || !program || level <= 0) return 0;
  std::fprintf(out, "  Variables (%ld)\n", num_prog_variables(program));
  for (NumVar *v = program->VariableList; v; v = v->Next) {
    if (verbose) separator(out, 2);
    // A null key prints as an empty name. The pointer shown is the address of this variable's
    // Value field.
    std::fprintf(out, "  _%s = %lg (%p), used %d\n", v->Key ? v->Key : "", v->Value,
                 static_cast<void *>(&v->Value), v->Used);
    if (verbose)
      std::fprintf(out, "    Previous = %p, Next = %p\n", static_cast<void *>(v->Previous),
                   static_cast<void *>(v->Next));
  }
  return 0;
}

int num_prog_print_accumulator_list(FILE *out, NumProg *program, int level, int verbose) {
  if (!out || !program || level <= 0) return 0;
  std::fprintf(out, "  Accumulators (%ld)\n", num_prog_accumulators(program));
  for (NumAccu *a = program->AccumulatorList; a; a = a->Next) {
    if (verbose) separator(out, 2);
    // Of all the cells, only the one that is the program's CurrentAccumulator is marked as the
    // top.
    std::fprintf(out, "  Accumulator #%ld = %lg%s\n", a->Number, a->Value,
                 a == program->CurrentAccumulator ? " (top)" : "");
    if (verbose)
      std::fprintf(out, "    Previous = %p, Next = %p\n", static_cast<void *>(a->Previous),
                   static_cast<void *>(a->Next));
  }
  return 0;
}

int num_prog_print_instruction_list(FILE *out, NumProg *program, int mode, int level,
                                    int verbose) {
  // Mode 0 selects InstructionList and mode 1 CompiledList. Any other mode returns -1, and this
  // happens before out or program are checked.
  if (mode != 0 && mode != 1) return -1;
  if (!out || !program || level <= 0) return 0;
  NumInstr *list = mode == 0 ? program->InstructionList : program->CompiledList;
  std::fprintf(out, "  %s (%ld)\n", mode == 0 ? "Instructions" : "Compiled instructions",
               num_prog_instructions(program, mode));
  // 128 bytes meets the 50-byte minimum that numprog_ins2str requires.
  char line[128];
  for (NumInstr *i = list; i; i = i->Next) {
    if (verbose) separator(out, 2);
    std::fprintf(out, "  %s\n", numprog_ins2str(line, sizeof line, i));
    if (verbose)
      std::fprintf(out, "    Previous = %p, Next = %p\n", static_cast<void *>(i->Previous),
                   static_cast<void *>(i->Next));
  }
  return 0;
}

int num_prog_print_list(FILE *out, NumProg *program, int level, int verbose) {
  if (!out || level <= 0) return 0;
  // With a null program, every program from registry_first is walked through Next. With a given
  // program, the break at the end of the loop stops after that one.
  NumProg *p = program ? program : numio_internal::registry_first();
  for (; p; p = p->Next) {
    if (verbose) separator(out, 0);
    std::fprintf(out, "Program '%s'\n", p->Name ? p->Name : "");
    if (verbose)
      std::fprintf(out, "  Previous = %p, Next = %p\n", static_cast<void *>(p->Previous),
                   static_cast<void *>(p->Next));
    // Each list gets level - 1, so level 1 prints only the program headers and level 2 adds the
    // lists.
    num_prog_print_variable_list(out, p, level - 1, verbose);
    num_prog_print_instruction_list(out, p, 0, level - 1, verbose);
    // The compiled list is printed only when one exists.
    if (p->CompiledList) num_prog_print_instruction_list(out, p, 1, level - 1, verbose);
    num_prog_print_accumulator_list(out, p, level - 1, verbose);
    if (program) break;
  }
  return 0;
}
