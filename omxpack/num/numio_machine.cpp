// The stack machine: semantics of the instruction set, and its reference
// evaluator: one step on a program's accumulator list, a run of the list and
// constant folding. The fast run of compiled programs (num_runprog and its
// row form) is in numio_fast.cpp.
#include <cmath>
#include <cstdlib>

#include "gamma.h"
#include "numio.h"
#include "numio_internal.h"

// Printable command names indexed by command value, in the same order as the command enumeration
// and kNargs, with a null at EndNumCommand; numprog_cmd2str maps every value outside the table to
// entry 0.
const char *const NumCommandStrings[EndNumCommand + 1] = {
    "Invalid", "PUSHVAL", "PUSHADDR", "NEG",    "MUL",    "NOT",       "EQU",       "NEQ",
    "LE",      "LT",      "GE",       "GT",     "AND",    "OR",        "IF",        "DIV",
    "FLOORDIV", "REST",   "ADD",      "SUB",    "RAD",    "DEG",       "PI",        "SIN",
    "COS",     "TAN",     "ASIN",     "ACOS",   "ATAN",   "ATAN2",     "SINH",      "COSH",
    "TANH",    "FLOOR",   "CEIL",     "FABS",   "EXP",    "LOG",       "LOG10",     "POW",
    "SQRT",    "ROUND",   "GAMMA",    "FMIN",   "FMAX",   "DEGC2K",    "K2DEGC",    "DEGF2K",
    "K2DEGF",  "DEGK2K",  "K2DEGK",   "DEGF2DEGC", "DEGC2DEGF", nullptr};

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kFiveNinths = 0.5555555555555556;

// Operands consumed per command (index = command).
constexpr signed char kNargs[EndNumCommand] = {
    -1, 0, 0, 1, 2, 1, 2, 2, 2, 2,  // Invalid .. LT
    2,  2, 2, 2, 3, 2, 2, 2, 2, 2,  // GE .. SUB
    1,  1, 0, 1, 1, 1, 1, 1, 1, 2,  // RAD .. ATAN2
    1,  1, 1, 1, 1, 1, 1, 1, 1, 2,  // SINH .. POW
    1,  1, 1, 2, 2, 1, 1, 1, 1, 1,  // SQRT .. DEGK2K
    1,  1, 1};                      // K2DEGK .. DEGC2DEGF

// Stack depth, taken from the Number of the top cell; a null top means an empty stack of depth 0.
long depth_of(const NumProg *program) {
  return program->CurrentAccumulator ? program->CurrentAccumulator->Number : 0;
}

}  // namespace

namespace numio_internal {

int debug_level_value = 0;

// Errors above NumVariableError are dumped whatever the debug level; success and the lower errors
// are dumped only from level 3 up.
void diagnose(NumProg *program, int errval) {
  if (errval > NumVariableError)
    num_prog_print_list(stderr, program, 2, 0);
  else if (debug_level() > 2)
    num_prog_print_list(stdout, program, 2, 0);
}

// The range check comes first so kNargs is never indexed outside its bounds; PI gives 0 operands,
// IF gives 3.
int command_nargs(int command) {
  if (command <= InValidNumCommand || command >= EndNumCommand) return -1;
  return kNargs[command];
}

// Truth values are 1.0 and 0.0, and any non-zero operand counts as true. *result is written only
// on NumSuccess.
int apply_command(int command, double a, double b, double c, double *result) {
  double r = 0.0;
  switch (command) {
    case NEG: r = -a; break;
    case MUL: r = a * b; break;
    case NOT: r = a == 0.0 ? 1.0 : 0.0; break;
    case EQU: r = a == b ? 1.0 : 0.0; break;
    case NEQ: r = a != b ? 1.0 : 0.0; break;
    case LE: r = a <= b ? 1.0 : 0.0; break;
    case LT: r = a < b ? 1.0 : 0.0; break;
    case GE: r = a >= b ? 1.0 : 0.0; break;
    case GT: r = a > b ? 1.0 : 0.0; break;
    case AND: r = (a != 0.0 && b != 0.0) ? 1.0 : 0.0; break;
    case OR: r = (a != 0.0 || b != 0.0) ? 1.0 : 0.0; break;
    case IF: r = a != 0.0 ? b : c; break;
    case DIV:
      if (b == 0.0) return NumDivByZero;
      r = a / b;
      break;
    case FLOORDIV:
      if (b == 0.0) return NumDivByZero;
      r = std::floor(a / b);
      break;
    // The remainder takes the sign of b: a = -7, b = 3 gives floor(-2.33) = -3 and -7 + 9 = 2;
    // FLOORDIV gives -3 for the same operands.
    case REST:
      if (b == 0.0) return NumDivByZero;
      r = a - std::floor(a / b) * b;
      break;
    case ADD: r = a + b; break;
    case SUB: r = a - b; break;
    case RAD: r = a * kDegToRad; break;
    case DEG: r = a * kRadToDeg; break;
    case PI: r = kPi; break;
    case SIN: r = std::sin(a); break;
    case COS: r = std::cos(a); break;
    case TAN: r = std::tan(a); break;
    case ASIN:
      // Written as a negated test so that NaN fails it too and gives NumDomainError.
      if (!(std::fabs(a) <= 1.0)) return NumDomainError;
      r = std::asin(a);
      break;
    case ACOS:
      if (!(std::fabs(a) <= 1.0)) return NumDomainError;
      r = std::acos(a);
      break;
    case ATAN: r = std::atan(a); break;
    case ATAN2: r = std::atan2(a, b); break;
    case SINH: r = std::sinh(a); break;
    case COSH: r = std::cosh(a); break;
    case TANH: r = std::tanh(a); break;
    case FLOOR: r = std::floor(a); break;
    case CEIL: r = std::ceil(a); break;
    case FABS: r = std::fabs(a); break;
    case EXP: r = std::exp(a); break;
    case LOG:
      if (!(a > 0.0)) return NumDomainError;
      r = std::log(a);
      break;
    case LOG10:
      if (!(a > 0.0)) return NumDomainError;
      r = std::log10(a);
      break;
    case POW: {
      int err = num_pow(a, b, &r);
      if (err) return err;
      break;
    }
    case SQRT:
      if (!(a >= 0.0)) return NumDomainError;
      r = std::sqrt(a);
      break;
    // Halves round upward: 2.5 gives 3, -2.5 gives -2.
    case ROUND: r = std::floor(a + 0.5); break;
    case GAMMA: r = numio::gamma(a); break;
    // With a NaN operand the comparison is false, so FMIN and FMAX return b: min(NaN, 1) is 1 but
    // min(1, NaN) is NaN.
    case FMIN: r = a < b ? a : b; break;
    case FMAX: r = a > b ? a : b; break;
    case DEGC2K: r = a + 273.15; break;
    case K2DEGC: r = a - 273.15; break;
    case DEGF2K: r = (a - 32.0) * kFiveNinths + 273.15; break;
    case K2DEGF: r = (a - 273.15) * 1.8 + 32.0; break;
    case DEGK2K:
    case K2DEGK: r = a; break;
    case DEGF2DEGC: r = (a - 32.0) * kFiveNinths; break;
    case DEGC2DEGF: r = 1.8 * a + 32.0; break;
    // PUSHVAL, PUSHADDR and the invalid command land here; dpprogram_step handles zero-operand
    // commands itself.
    default: return NumNoInstruction;
  }
  *result = r;
  return NumSuccess;
}

}  // namespace numio_internal

using numio_internal::apply_command;
using numio_internal::command_nargs;
using numio_internal::kPi;
using numio_internal::set_err;

void numio_debug(int debug) { numio_internal::debug_level_value = debug; }

const char *numprog_cmd2str(int numprog_cmd) {
  if (numprog_cmd < 0 || numprog_cmd >= EndNumCommand) return NumCommandStrings[0];
  return NumCommandStrings[numprog_cmd];
}

// ---------------------------------------------------------------------------
// One step, a run and constant folding on the accumulator list
// ---------------------------------------------------------------------------

int dpprogram_step(NumProg *program, NumInstr *instruction, int *perrval) {
  // Returns -1 for faults of the program or instruction; arithmetic errors return 0 and show only
  // in *perrval.
  if (!program) {
    set_err(perrval, NumProgramError);
    return -1;
  }
  int nargs = instruction ? command_nargs(instruction->Command) : -1;
  // When instruction is null, nargs is -1 and the || stops before instruction is read.
  if (nargs < 0 || (instruction->Command == PUSHADDR && !instruction->Address)) {
    set_err(perrval, NumNoInstruction);
    return -1;
  }
  // Every operand must already be on the stack: ADD on a one-cell stack gives NumNoAccumulator.
  if (depth_of(program) < nargs) {
    set_err(perrval, NumNoAccumulator);
    return -1;
  }
  if (nargs == 0) {
    // PUSHADDR reads the variable's value at run time, not the value copied into the instruction
    // at parse time.
    double value = instruction->Command == PUSHADDR ? *instruction->Address
                   : instruction->Command == PI     ? kPi
                                                    : instruction->Value;
    if (!numprog_up_accumulator(program, value)) {
      set_err(perrval, NumNoAccumulator);
      return -1;
    }
    set_err(perrval, NumSuccess);
    return 0;
  }
  // Operands from the top cell downwards; on an error the stack stays as it is.
  NumAccu *top = program->CurrentAccumulator;
  double operand[3] = {0.0, 0.0, 0.0};
  NumAccu *cell = top;
  // Filled from the highest index down, so operand[0] is the deepest, first-pushed cell: SUB on a
  // stack 5, 3 (3 on top) gets a = 5, b = 3.
  for (int k = nargs - 1; k >= 0; --k, cell = cell->Previous) operand[k] = cell->Value;
  double result = 0.0;
  int err = apply_command(instruction->Command, operand[0], operand[1], operand[2], &result);
  if (err) {
    set_err(perrval, err);
    return 0;
  }
  // The stack shrinks by nargs - 1: IF turns three cells into one, and a one-operand command
  // rewrites the top in place.
  for (int k = 1; k < nargs; ++k) numprog_down_accumulator(program);
  program->CurrentAccumulator->Value = result;
  set_err(perrval, NumSuccess);
  return 0;
}

int dpprogram_run(NumProg *program, int *perrval) {
  if (!program) {
    set_err(perrval, NumProgramError);
    return -1;
  }
  if (!program->InstructionList) {
    set_err(perrval, NumNoInstruction);
    return -1;
  }
  // Every run starts from an empty stack; the program's value is the top cell when the loop ends,
  // and the first error stops it.
  program->CurrentAccumulator = nullptr;
  int err = NumSuccess;
  for (NumInstr *i = program->InstructionList; i; i = i->Next) {
    dpprogram_step(program, i, &err);
    if (err) break;
  }
  set_err(perrval, err);
  return err ? -1 : 0;
}

NumInstr *dpprogram_optimize(NumProg *program, NumInstr *firstinstruction, int *perrval) {
  if (!program) {
    set_err(perrval, NumProgramError);
    return nullptr;
  }
  if (!firstinstruction) {
    set_err(perrval, NumNoInstruction);
    return nullptr;
  }
  int err = NumSuccess;
  const long base = depth_of(program);
  NumAccu *base_cell = program->CurrentAccumulator;
  // Fold everything that needs only constants pushed in this segment.
  NumInstr *i = firstinstruction;
  // base is the depth before this segment. An instruction runs while it is not a variable push and
  // its result would lie above base (depth - Nargs + 1 is the depth after it): with base 1,
  // PUSHVAL 2 runs (depth 2), but a following ADD would leave depth 1, so folding stops there. A
  // constant fault such as 1/0 fails the compilation here.
  while (i && i->Command != PUSHADDR && depth_of(program) - i->Nargs + 1 > base) {
    dpprogram_step(program, i, &err);
    if (err) {
      set_err(perrval, err);
      return nullptr;
    }
    i = i->Next;
  }
  // The folded values, lowest first.
  NumAccu *cell = base_cell ? base_cell->Next : program->AccumulatorList;
  if (depth_of(program) > base) {
    for (; cell; cell = cell->Next) {
      if (numprog_append_instruction(program, 1, PUSHVAL, 0, cell->Value, nullptr, nullptr)) {
        set_err(perrval, NumProgramError);
        return nullptr;
      }
      if (cell == program->CurrentAccumulator) break;
    }
  }
  set_err(perrval, NumSuccess);
  if (!i) return nullptr;
  // The instruction that stopped folding is copied unchanged into the compiled list.
  if (numprog_append_instruction(program, 1, i->Command, i->Nargs, i->Value, i->Address,
                                 nullptr)) {
    set_err(perrval, NumProgramError);
    return nullptr;
  }
  // Simulate the copied instruction; its result cell is never read.
  if (i->Command == PUSHADDR) {
    if (!numprog_up_accumulator(program, i->Address ? *i->Address : 0.0)) {
      set_err(perrval, NumNoAccumulator);
      return nullptr;
    }
  } else {
    for (int k = 1; k < i->Nargs; ++k) numprog_down_accumulator(program);
  }
  return i;
}

// Worked case _x*(2+3), source PUSHADDR x, PUSHVAL 2, PUSHVAL 3, ADD, MUL: the first segment
// copies PUSHADDR; the second folds 2, 3, ADD into 5, stops at MUL and copies it. Result: PUSHADDR
// x, PUSHVAL 5, MUL.
int dpprogram_compile(NumProg *program, int *perrval) {
  if (!program) {
    set_err(perrval, NumProgramError);
    return -1;
  }
  if (!program->InstructionList) {
    set_err(perrval, NumNoInstruction);
    return -1;
  }
  numprog_free_instruction_list(program, 1);
  program->CurrentAccumulator = nullptr;
  int err = NumSuccess;
  NumInstr *i = program->InstructionList;
  while (i) {
    NumInstr *copied = dpprogram_optimize(program, i, &err);
    // Ends on an error, when the rest was folded, or after copying the last instruction.
    if (err || !copied || !copied->Next) break;
    i = copied->Next;
  }
  program->CurrentAccumulator = nullptr;
  if (err) {
    // On failure the partial compiled list is discarded and the source list stays as it was.
    numprog_free_instruction_list(program, 1);
    set_err(perrval, err);
    return -1;
  }
  // The source list is freed and the compiled list moves into its place; the run cache must then
  // be rebuilt.
  if (numprog_free_instruction_list(program, 0)) {
    set_err(perrval, NumProgramError);
    return -1;
  }
  program->InstructionList = program->CompiledList;
  program->InstructionTail = program->CompiledTail;
  program->CompiledList = nullptr;
  program->CompiledTail = nullptr;
  numio_internal::invalidate_run_cache(program);
  set_err(perrval, NumSuccess);
  return 0;
}

