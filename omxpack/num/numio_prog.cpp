// Program records and the process-wide program registry: creation,
// replacement, release, variables, instructions, accumulator cells and the
// bookkeeping queries.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "numio.h"
#include "numio_internal.h"

namespace {

// Registry: programs in descending byte order of Name, one per name.
NumProg *NumProgRoot = nullptr;
bool NUMPROG_init = false;
// Programs that were registered under a name and then replaced by a newer
// program of the same name: they stay valid for their holders until released
// with numprog_free or num_rmprog.
std::vector<NumProg *> &replaced_programs() {
  // A function-local static is built on first use, so the replaced set exists before any registry
  // call reaches it.
  static std::vector<NumProg *> programs;
  return programs;
}

int numprog_init() {
  // Setting the flag is all the registry needs; the list head starts out null, so no other setup
  // happens.
  NUMPROG_init = true;
  return 0;
}

void ensure_init() {
  // Each registry entry point calls this first, so whichever public call comes first performs the
  // initialisation.
  if (!NUMPROG_init) numprog_init();
}

// Byte order comparison as unsigned characters.
int compare_names(const char *a, const char *b) { return std::strcmp(a, b); }

bool is_registered(const NumProg *program) {
  // Walks the list comparing pointers only, so any address can be tested without reading through
  // it.
  for (NumProg *p = NumProgRoot; p; p = p->Next)
    if (p == program) return true;
  return false;
}

// Index of program in ReplacedPrograms, -1 when absent.
long replaced_index(const NumProg *program) {
  // A linear scan; the replaced set has no order, and programs are appended as they are replaced.
  const auto &replaced = replaced_programs();
  for (size_t i = 0; i < replaced.size(); ++i)
    if (replaced[i] == program) return static_cast<long>(i);
  return -1;
}

void unlink_registered(NumProg *program) {
  // With no predecessor the program is the head, so the root moves to its successor.
  if (program->Previous)
    program->Previous->Next = program->Next;
  else
    NumProgRoot = program->Next;
  if (program->Next) program->Next->Previous = program->Previous;
  // Clearing both links keeps a later unlink or release from reaching the old neighbours.
  program->Previous = program->Next = nullptr;
}

// Moves a registered program out of the registry into the replaced set. false
// when memory runs out (the program then stays registered).
bool detach_registered(NumProg *program) {
  try {
    // The push comes before the unlink, so if the vector cannot grow the registry is left
    // untouched.
    replaced_programs().push_back(program);
  } catch (...) {
    return false;
  }
  unlink_registered(program);
  return true;
}

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(unsigned char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

}  // namespace

namespace numio_internal {

NumProg *new_unregistered_program(const char *Name) {
  // A null name yields no program; the registry needs a name for ordering and lookup.
  if (!Name) return nullptr;
  // calloc zeroes every list head, tail, accumulator pointer and link, so the record starts empty
  // and unlinked.
  auto *program = static_cast<NumProg *>(std::calloc(1, sizeof(NumProg)));
  if (!program) return nullptr;
  program->Name = num_newstr(Name);
  if (!program->Name) {
    std::free(program);
    return nullptr;
  }
  return program;
}

void release_program(NumProg *program) {
  if (!program) return;
  // The lists are freed while the record is still alive because each freeing call invalidates the
  // program's run cache; the name and the record itself go last.
  numprog_free_variable_list(program);
  numprog_free_accumulator_list(program);
  numprog_free_instruction_list(program, 0);
  numprog_free_instruction_list(program, 1);
  free_run_cache(program);
  std::free(program->Name);
  std::free(program);
}

}  // namespace numio_internal

using numio_internal::invalidate_run_cache;

char *num_newstr(const char *s) {
  if (!s) return nullptr;
  // The count includes the terminating byte, so the copy is a complete C string; the result is
  // null for a null input or when malloc fails.
  size_t n = std::strlen(s) + 1;
  auto *copy = static_cast<char *>(std::malloc(n));
  if (copy) std::memcpy(copy, s, n);
  return copy;
}

char *numprog_newstr(const char *s) { return num_newstr(s); }

int numprog_search(const char *Name, NumProg **pprogram) {
  ensure_init();
  // The output is cleared first, so a missing name or a failed search leaves null behind.
  if (pprogram) *pprogram = nullptr;
  if (!Name) return -1;
  for (NumProg *p = NumProgRoot; p; p = p->Next) {
    int cmp = compare_names(p->Name, Name);
    if (cmp == 0) {
      if (pprogram) *pprogram = p;
      break;
    }
    // The list is in descending order, so the first smaller name means the searched name is
    // absent, and the search ends with the pointer still null and status 0.
    if (cmp < 0) break;  // descending order: the name would stand here
  }
  return 0;
}

NumProg *num_searchprog(const char *name, int *perrval) {
  NumProg *program = nullptr;
  int status = numprog_search(name, &program);
  // Only a null name makes the search fail; a name that is simply absent gives NumSuccess with a
  // null program.
  if (perrval) *perrval = status ? NumProgramError : NumSuccess;
  return program;
}

int numprog_insert(const char *Name, NumProg **pprogram) {
  ensure_init();
  if (pprogram) *pprogram = nullptr;
  if (!Name) return -1;
  // For example, with the registry "z", "m", "b", inserting "k" passes "z" and "m", stops at "b",
  // and links the new program between "m" and "b".
  NumProg *before = nullptr;  // last entry with a greater name
  NumProg *p = NumProgRoot;
  for (; p; before = p, p = p->Next) {
    int cmp = compare_names(p->Name, Name);
    if (cmp == 0) {
      if (pprogram) *pprogram = p;
      return 0;
    }
    // The new program goes before the first smaller name, which keeps the descending order.
    if (cmp < 0) break;
  }
  NumProg *program = numio_internal::new_unregistered_program(Name);
  if (!program) return -1;
  program->Previous = before;
  program->Next = p;
  if (before)
    before->Next = program;
  else
    NumProgRoot = program;
  if (p) p->Previous = program;
  if (pprogram) *pprogram = program;
  return 0;
}

NumProg *numprog_new(const char *Name) {
  if (!Name) return nullptr;
  NumProg *old = nullptr;
  // Any program already registered under the name is moved to the replaced set, so the insert
  // below cannot find it and creates a fresh record.
  numprog_search(Name, &old);
  // The replaced program stays valid for whoever holds it.
  if (old && !detach_registered(old)) return nullptr;
  NumProg *program = nullptr;
  // If this insert fails after a detach, the name has no registered program and the old one stays
  // in the replaced set.
  if (numprog_insert(Name, &program)) return nullptr;
  return program;
}

int numprog_free(NumProg *program) {
  ensure_init();
  if (!program) return 0;
  // The pointer is compared only; an unknown one is never dereferenced.
  if (is_registered(program)) {
    // A registered program is unlinked from the list; otherwise it must be in the replaced set,
    // and an unknown pointer returns -1 with nothing freed.
    unlink_registered(program);
  } else {
    long at = replaced_index(program);
    if (at < 0) return -1;
    replaced_programs().erase(replaced_programs().begin() + at);
  }
  // The release is reached only after the program has left the registry or the replaced set, so
  // neither keeps a dangling pointer.
  numio_internal::release_program(program);
  return 0;
}

int num_rmprog(NumProg *program, int *perrval) {
  int status = numprog_free(program);
  if (perrval) *perrval = status ? NumProgramError : NumSuccess;
  return status;
}

int numprog_remove(const char *Name) {
  ensure_init();
  if (Name) {
    NumProg *program = nullptr;
    numprog_search(Name, &program);
    // An absent name is not an error, and 0 is returned.
    return program ? numprog_free(program) : 0;
  }
  int status = 0;
  // Each call unlinks the current head, because the head is always registered, so the loop ends
  // once the list is empty.
  while (NumProgRoot)
    if (numprog_free(NumProgRoot)) status = -1;
  // Replaced programs are released directly and the vector is then cleared, instead of erasing one
  // entry at a time through numprog_free.
  for (NumProg *p : replaced_programs()) numio_internal::release_program(p);
  replaced_programs().clear();
  return status;
}

int numprog_checkvar(const char *string) {
  if (!string) return -1;
  // An empty string counts as valid here; numprog_append_variable rejects it separately.
  if (!*string) return 0;
  const auto *s = reinterpret_cast<const unsigned char *>(string);
  // The first character must be a letter and the rest letters or digits, so "x1" passes and "1x"
  // or "a_b" return -1.
  if (!is_alpha(*s)) return -1;
  for (++s; *s; ++s)
    if (!is_alnum(*s)) return -1;
  return 0;
}

int numprog_append_variable(NumProg *program, const char *Key, double InitValue,
                            NumVar **pvariable) {
  // For a duplicate key this is set to the existing variable even though -1 is returned.
  if (pvariable) *pvariable = nullptr;
  // An empty name would be a prefix of every variable reference.
  if (!program || !Key || !*Key || numprog_checkvar(Key)) return -1;
  NumVar *last = nullptr;
  for (NumVar *v = program->VariableList; v; last = v, v = v->Next) {
    if (std::strcmp(v->Key, Key) == 0) {
      if (pvariable) *pvariable = v;
      return -1;
    }
  }
  auto *variable = static_cast<NumVar *>(std::calloc(1, sizeof(NumVar)));
  if (!variable) return -1;
  variable->Key = num_newstr(Key);
  if (!variable->Key) {
    std::free(variable);
    return -1;
  }
  variable->Value = InitValue;
  variable->Previous = last;
  if (last)
    last->Next = variable;
  else
    program->VariableList = variable;
  invalidate_run_cache(program);
  if (pvariable) *pvariable = variable;
  return 0;
}

int numprog_append_instruction(NumProg *program, int mode, int Command, int Nargs, double Value,
                               double *Address, NumInstr **pinstruction) {
  if (pinstruction) *pinstruction = nullptr;
  if (!program || (mode != 0 && mode != 1)) return -1;
  // Mode 0 selects the source list and mode 1 the compiled list; each has its own remembered tail.
  NumInstr **root = mode == 0 ? &program->InstructionList : &program->CompiledList;
  NumInstr **tail = mode == 0 ? &program->InstructionTail : &program->CompiledTail;
  auto *instruction = static_cast<NumInstr *>(std::calloc(1, sizeof(NumInstr)));
  if (!instruction) return -1;
  instruction->Command = Command;
  instruction->Nargs = Nargs;
  instruction->Value = Value;
  instruction->Address = Address;
  // The remembered tail, or a walk from the head when there is none.
  NumInstr *last = *root ? (*tail ? *tail : *root) : nullptr;
  // The remembered tail is used as a starting point and is walked forward in case entries were
  // linked after it.
  if (last)
    while (last->Next) last = last->Next;
  instruction->Previous = last;
  if (last)
    last->Next = instruction;
  else
    *root = instruction;
  *tail = instruction;
  // Only source instructions invalidate the run cache; appending compiled code leaves it intact.
  if (mode == 0) invalidate_run_cache(program);
  if (pinstruction) *pinstruction = instruction;
  return 0;
}

NumAccu *numprog_up_accumulator(NumProg *program, double Value) {
  if (!program) return nullptr;
  // A cell above the current one is reused if it exists, so pushing again after a pop does not
  // allocate.
  NumAccu *cell = program->CurrentAccumulator ? program->CurrentAccumulator->Next
                                              : program->AccumulatorList;
  if (!cell) {
    cell = static_cast<NumAccu *>(std::calloc(1, sizeof(NumAccu)));
    if (!cell) return nullptr;
    NumAccu *top = program->CurrentAccumulator;
    // Cells are numbered from 1 at the bottom; a new cell takes its predecessor's number plus one.
    cell->Number = top ? top->Number + 1 : 1;
    cell->Previous = top;
    if (top)
      top->Next = cell;
    else
      program->AccumulatorList = cell;
  }
  cell->Value = Value;
  program->CurrentAccumulator = cell;
  return cell;
}

NumAccu *numprog_down_accumulator(NumProg *program) {
  if (!program || !program->CurrentAccumulator) return nullptr;
  // The cell above is kept for reuse; popping the bottom cell leaves the current pointer null and
  // returns null.
  program->CurrentAccumulator = program->CurrentAccumulator->Previous;
  return program->CurrentAccumulator;
}

int numprog_free_variable_list(NumProg *program) {
  if (!program) return 0;
  NumVar *v = program->VariableList;
  while (v) {
    NumVar *next = v->Next;
    std::free(v->Key);
    std::free(v);
    v = next;
  }
  program->VariableList = nullptr;
  invalidate_run_cache(program);
  return 0;
}

int numprog_free_accumulator_list(NumProg *program) {
  if (!program) return 0;
  NumAccu *a = program->AccumulatorList;
  while (a) {
    NumAccu *next = a->Next;
    std::free(a);
    a = next;
  }
  program->AccumulatorList = nullptr;
  program->CurrentAccumulator = nullptr;
  invalidate_run_cache(program);
  return 0;
}

int numprog_free_instruction_list(NumProg *program, int mode) {
  // The mode is checked before the program, so an invalid mode returns -1 even for a null program.
  if (mode != 0 && mode != 1) return -1;
  if (!program) return 0;
  NumInstr **root = mode == 0 ? &program->InstructionList : &program->CompiledList;
  NumInstr *i = *root;
  while (i) {
    NumInstr *next = i->Next;
    std::free(i);
    i = next;
  }
  *root = nullptr;
  if (mode == 0) {
    program->InstructionTail = nullptr;
    invalidate_run_cache(program);
  } else {
    program->CompiledTail = nullptr;
  }
  return 0;
}

int num_chkvar(NumProg *program, int n, int *perrval) {
  if (!program) {
    if (perrval) *perrval = NumProgramError;
    return 0;
  }
  NumVar *v = program->VariableList;
  // The index n is 1-based; any n of 1 or less gives the first variable, and an n past the end
  // gives NumNoVariable with 0 returned.
  for (int i = 1; v && i < n; ++i) v = v->Next;
  if (!v) {
    if (perrval) *perrval = NumNoVariable;
    return 0;
  }
  if (perrval) *perrval = NumSuccess;
  return v->Used;
}

// ---------------------------------------------------------------------------
// Bookkeeping
// ---------------------------------------------------------------------------

long num_prog_variables(NumProg *program) {
  // A null program counts as zero variables.
  long n = 0;
  if (program)
    for (NumVar *v = program->VariableList; v; v = v->Next) ++n;
  return n;
}

size_t num_prog_variable_size(NumProg *program) {
  // Only the records are counted; the key strings are not included.
  return static_cast<size_t>(num_prog_variables(program)) * sizeof(NumVar);
}

long num_prog_accumulators(NumProg *program) {
  long n = 0;
  if (program)
    for (NumAccu *a = program->AccumulatorList; a; a = a->Next) ++n;
  return n;
}

size_t num_prog_accumulator_size(NumProg *program) {
  return static_cast<size_t>(num_prog_accumulators(program)) * sizeof(NumAccu);
}

static long count_instructions(const NumInstr *i) {
  long n = 0;
  for (; i; i = i->Next) ++n;
  return n;
}

long num_prog_instructions(NumProg *program, int mode) {
  if (!program) return 0;
  switch (mode) {
    case 0:
      return count_instructions(program->InstructionList);
    case 1:
      return count_instructions(program->CompiledList);
    case 2:
      // Mode 2 counts the compiled list when one exists and otherwise the source list.
      return count_instructions(program->CompiledList ? program->CompiledList
                                                      : program->InstructionList);
    default:
      return 0;
  }
}

size_t num_prog_instruction_size(NumProg *program, int mode) {
  // Mode 2 is rejected here, so only one specific list is ever sized.
  if (mode != 0 && mode != 1) return 0;
  return static_cast<size_t>(num_prog_instructions(program, mode)) * sizeof(NumInstr);
}

size_t num_prog_size(NumProg *program) {
  if (!program) return 0;
  // The name's length plus one accounts for its terminator, matching the copy made by num_newstr.
  return sizeof(NumProg) + (program->Name ? std::strlen(program->Name) : 0) + 1 +
         num_prog_variable_size(program) + num_prog_accumulator_size(program) +
         num_prog_instruction_size(program, 0) + num_prog_instruction_size(program, 1);
}

size_t num_prog_size_all(void) {
  ensure_init();
  size_t size = 0;
  // Only registered programs are summed; programs in the replaced set are not included.
  for (NumProg *p = NumProgRoot; p; p = p->Next) size += num_prog_size(p);
  return size;
}

namespace numio_internal {

NumProg *registry_first() {
  ensure_init();
  // The head holds the greatest name in byte order; the rest follow through Next.
  return NumProgRoot;
}

}  // namespace numio_internal
