// The fast run of a compiled program, used per pixel (num_runprog,
// num_runprog_array) and over blocks of rows (num_runprog_rows). The
// reference evaluator is the step of numio_machine.cpp (dpprogram_run); what
// is here gives exactly its values, error values and accumulator cells.
//
// The flat form (NumRunCache): the instruction list as a contiguous array,
// with a push of a constant or a variable fused into the one- or
// two-operand operation that follows it, the stack depth of every
// instruction known in advance, and the accumulator cells of the run already
// allocated. It runs with the top of the stack kept in a register, and brings
// the cells up to date at its end, so that the program record looks exactly
// as after a run of the list.
//
// Entry contract of run_fast (the per-value runner):
//   - the flat form is current (built for program->InstructionList) and
//     usable: every instruction is valid, has its operands on the stack and a
//     variable push has its address, so no instruction can fail for want of
//     operands or cells;
//   - the program's variables hold the values of this run.
// It returns the value of the run, or 0.0 with the error value of the first
// failing instruction, and leaves the accumulator cells as the reference
// evaluator leaves them (the failing instruction's operands on the stack).
// The caller hands back to the reference evaluator when the list is not
// well formed (it reports the exact error) or when memory for the flat form
// runs out.
//
// Entry contract of run_block (the row runner): the flat form is current and
// usable; rows [0, m) of a block, m <= kBlockRows, with a pointer to the row
// values of every variable push. Every row performs exactly the operations,
// in the same order and precision, of run_fast on its values; a row whose
// run fails is only marked, and its caller runs it again alone through
// num_runprog_array, which gives its error, value and diagnostics exactly.
// At debug level above 2 every row runs alone, for its dump.
//
// Dispatch: run_fast jumps from handler to handler through a table of label
// addresses (labels as values, a GNU extension); NUMIO_COMPUTED_GOTO=0 (a
// compile definition, the default for compilers without the extension)
// selects a portable switch with the same handlers.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <new>
#include <vector>

#include "numio.h"
#include "numio_internal.h"

#ifndef NUMIO_COMPUTED_GOTO
#if defined(__GNUC__)
#define NUMIO_COMPUTED_GOTO 1
#else
#define NUMIO_COMPUTED_GOTO 0
#endif
#endif

using numio_internal::apply_command;
using numio_internal::command_nargs;
using numio_internal::debug_level;
using numio_internal::kPi;
using numio_internal::set_err;

namespace numio_internal {

const char *fast_dispatch() { return NUMIO_COMPUTED_GOTO ? "label table" : "switch"; }

}  // namespace numio_internal


namespace {

enum FastOp : int {
  F_END,
  F_PUSHK,
  F_PUSHV,
  F_ADD, F_SUB, F_MUL, F_DIV,
  F_ADDK, F_SUBK, F_MULK, F_DIVK,
  F_ADDV, F_SUBV, F_MULV, F_DIVV,
  F_NEG, F_SQRT, F_FABS, F_EXP, F_LOG,
  F_UNARY,   // any other one-operand command
  F_BINARY,  // any other two-operand command
  F_BINARYK, F_BINARYV,
  F_TERNARY,
  F_SQRTV,   // PUSHADDR, SQRT
  F_UNARYV,  // PUSHADDR, another one-operand command
  F_COUNT
};

struct FastInstr {
  int op;
  int command;       // the original command (for the generic forms)
  double k;          // fused or pushed constant
  const double *p;   // fused or pushed variable
};

// Flat binary operation for ADD, SUB, MUL, DIV, else -1; fused forms follow
// at +4 (constant) and +8 (variable).
int fast_binary(int command) {
  switch (command) {
    case ADD: return F_ADD;
    case SUB: return F_SUB;
    case MUL: return F_MUL;
    case DIV: return F_DIV;
    default: return -1;
  }
}

}  // namespace

struct NumRunCache {
  bool valid = false;
  bool usable = false;  // false: the list is not well formed, run it step by step
  const NumInstr *head = nullptr;
  std::vector<FastInstr> code;
  std::vector<double> stack;
  std::vector<double *> vars;
  std::vector<NumAccu *> cells;
  long final_depth = 0;
};

namespace numio_internal {

void invalidate_run_cache(NumProg *program) {
  if (program && program->RunCache) program->RunCache->valid = false;
}

void free_run_cache(NumProg *program) {
  if (!program) return;
  delete program->RunCache;
  program->RunCache = nullptr;
}

}  // namespace numio_internal

namespace {

// Builds the flat form; false when memory runs out.
bool build_run_cache(NumProg *program) {
  NumRunCache *cache = program->RunCache;
  if (!cache) {
    cache = new (std::nothrow) NumRunCache;
    if (!cache) return false;
    program->RunCache = cache;
  }
  cache->valid = false;
  cache->usable = false;
  try {
    cache->code.clear();
    cache->vars.clear();
    cache->cells.clear();
    for (NumVar *v = program->VariableList; v; v = v->Next) cache->vars.push_back(&v->Value);
    long depth = 0, maxdepth = 0;
    bool usable = program->InstructionList != nullptr;
    for (NumInstr *i = program->InstructionList; i && usable; i = i->Next) {
      int nargs = command_nargs(i->Command);
      if (nargs < 0 || depth < nargs || (i->Command == PUSHADDR && !i->Address)) {
        usable = false;
        break;
      }
      FastInstr f{F_END, i->Command, i->Value, i->Address};
      if (nargs == 0) {
        if (i->Command == PI) f.k = kPi;
        bool variable = i->Command == PUSHADDR;
        f.op = variable ? F_PUSHV : F_PUSHK;
        NumInstr *next = i->Next;
        int nnext = next ? command_nargs(next->Command) : -1;
        if (variable && next && nnext == 1) {
          f.op = next->Command == SQRT ? F_SQRTV : F_UNARYV;
          f.command = next->Command;
          if (++depth > maxdepth) maxdepth = depth;
          cache->code.push_back(f);
          i = next;
          continue;
        }
        if (next && nnext == 2 && depth >= 1) {
          int fb = fast_binary(next->Command);
          if (fb >= 0)
            f.op = fb + (variable ? 8 : 4);
          else
            f.op = variable ? F_BINARYV : F_BINARYK;
          f.command = next->Command;
          if (depth + 1 > maxdepth) maxdepth = depth + 1;
          cache->code.push_back(f);
          i = next;
          continue;
        }
        ++depth;
      } else if (nargs == 1) {
        switch (i->Command) {
          case NEG: f.op = F_NEG; break;
          case SQRT: f.op = F_SQRT; break;
          case FABS: f.op = F_FABS; break;
          case EXP: f.op = F_EXP; break;
          case LOG: f.op = F_LOG; break;
          default: f.op = F_UNARY; break;
        }
      } else if (nargs == 2) {
        int fb = fast_binary(i->Command);
        f.op = fb >= 0 ? fb : F_BINARY;
        depth -= 1;
      } else {
        f.op = F_TERNARY;
        depth -= 2;
      }
      if (depth > maxdepth) maxdepth = depth;
      cache->code.push_back(f);
    }
    if (usable) {
      cache->code.push_back(FastInstr{F_END, 0, 0.0, nullptr});
      cache->stack.assign(static_cast<size_t>(maxdepth) + 2, 0.0);
      // The cells a run of the list would use.
      program->CurrentAccumulator = nullptr;
      for (long d = 0; d < maxdepth; ++d) {
        NumAccu *cell = numprog_up_accumulator(program, 0.0);
        if (!cell) return false;
        cache->cells.push_back(cell);
      }
      program->CurrentAccumulator = nullptr;
      cache->final_depth = depth;
    }
    cache->usable = usable;
  } catch (...) {
    return false;
  }
  cache->head = program->InstructionList;
  cache->valid = true;
  return true;
}

// Leaves the accumulator cells as a run of the list would: depth cells, the
// lower ones from stack[1..depth-1], the top one `top`.
void sync_cells(NumProg *program, const NumRunCache *cache, const double *stack, long depth,
                double top) {
  if (depth <= 0) {
    program->CurrentAccumulator = nullptr;
    return;
  }
  for (long d = 1; d < depth; ++d) cache->cells[static_cast<size_t>(d - 1)]->Value = stack[d];
  NumAccu *cell = cache->cells[static_cast<size_t>(depth - 1)];
  cell->Value = top;
  program->CurrentAccumulator = cell;
}

// Runs the flat form; the result, or 0.0 with the error value. Each handler
// ends by dispatching the next instruction: with a label table, each jumps
// straight to the next handler (threaded dispatch); with the switch, through
// the loop.
double run_fast(NumProg *program, NumRunCache *cache, int *perrval) {
  const FastInstr *ip = cache->code.data();
  double *const stack = cache->stack.data();
  double *sp = stack;  // stack[1..depth-1] hold the cells below the top
  double tos = 0.0;    // the top cell
  double r = 0.0;
  int err = NumSuccess;
#if NUMIO_COMPUTED_GOTO
  static const void *const kLabels[] = {
      &&L_END,     &&L_PUSHK,  &&L_PUSHV,  &&L_ADD,   &&L_SUB,    &&L_MUL,    &&L_DIV,
      &&L_ADDK,    &&L_SUBK,   &&L_MULK,   &&L_DIVK,  &&L_ADDV,   &&L_SUBV,   &&L_MULV,
      &&L_DIVV,    &&L_NEG,    &&L_SQRT,   &&L_FABS,  &&L_EXP,    &&L_LOG,    &&L_UNARY,
      &&L_BINARY,  &&L_BINARYK, &&L_BINARYV, &&L_TERNARY, &&L_SQRTV, &&L_UNARYV};
  static_assert(sizeof kLabels / sizeof kLabels[0] == F_COUNT, "one label per fast operation");
#define NUMIO_OP(name) L_##name
#define NUMIO_NEXT goto *kLabels[(++ip)->op]
  goto *kLabels[ip->op];
#else
#define NUMIO_OP(name) case F_##name
#define NUMIO_NEXT continue
  for (;; ++ip) switch (ip->op) {
  default:  // no such operation is built
    err = NumNoInstruction;
    goto fail;
#endif
NUMIO_OP(END):
  sync_cells(program, cache, stack, sp - stack, tos);
  *perrval = NumSuccess;
  return tos;
NUMIO_OP(PUSHK):
  *sp++ = tos;
  tos = ip->k;
  NUMIO_NEXT;
NUMIO_OP(PUSHV):
  *sp++ = tos;
  tos = *ip->p;
  NUMIO_NEXT;
NUMIO_OP(ADD):
  tos = *--sp + tos;
  NUMIO_NEXT;
NUMIO_OP(SUB):
  tos = *--sp - tos;
  NUMIO_NEXT;
NUMIO_OP(MUL):
  tos = *--sp * tos;
  NUMIO_NEXT;
NUMIO_OP(DIV):
  if (tos == 0.0) {
    err = NumDivByZero;
    goto fail;
  }
  tos = *--sp / tos;
  NUMIO_NEXT;
NUMIO_OP(ADDK):
  tos = tos + ip->k;
  NUMIO_NEXT;
NUMIO_OP(SUBK):
  tos = tos - ip->k;
  NUMIO_NEXT;
NUMIO_OP(MULK):
  tos = tos * ip->k;
  NUMIO_NEXT;
NUMIO_OP(DIVK):
  if (ip->k == 0.0) {
    err = NumDivByZero;
    goto fail_fused;
  }
  tos = tos / ip->k;
  NUMIO_NEXT;
NUMIO_OP(ADDV):
  tos = tos + *ip->p;
  NUMIO_NEXT;
NUMIO_OP(SUBV):
  tos = tos - *ip->p;
  NUMIO_NEXT;
NUMIO_OP(MULV):
  tos = tos * *ip->p;
  NUMIO_NEXT;
NUMIO_OP(DIVV):
  if (*ip->p == 0.0) {
    err = NumDivByZero;
    goto fail_fused;
  }
  tos = tos / *ip->p;
  NUMIO_NEXT;
NUMIO_OP(NEG):
  tos = -tos;
  NUMIO_NEXT;
NUMIO_OP(SQRT):
  if (!(tos >= 0.0)) {
    err = NumDomainError;
    goto fail;
  }
  tos = std::sqrt(tos);
  NUMIO_NEXT;
NUMIO_OP(FABS):
  tos = std::fabs(tos);
  NUMIO_NEXT;
NUMIO_OP(EXP):
  tos = std::exp(tos);
  NUMIO_NEXT;
NUMIO_OP(LOG):
  if (!(tos > 0.0)) {
    err = NumDomainError;
    goto fail;
  }
  tos = std::log(tos);
  NUMIO_NEXT;
NUMIO_OP(UNARY):
  err = apply_command(ip->command, tos, 0.0, 0.0, &r);
  if (err) goto fail;
  tos = r;
  NUMIO_NEXT;
NUMIO_OP(BINARY):
  err = apply_command(ip->command, sp[-1], tos, 0.0, &r);
  if (err) goto fail;
  --sp;
  tos = r;
  NUMIO_NEXT;
NUMIO_OP(BINARYK):
  err = apply_command(ip->command, tos, ip->k, 0.0, &r);
  if (err) goto fail_fused;
  tos = r;
  NUMIO_NEXT;
NUMIO_OP(BINARYV):
  err = apply_command(ip->command, tos, *ip->p, 0.0, &r);
  if (err) goto fail_fused;
  tos = r;
  NUMIO_NEXT;
NUMIO_OP(TERNARY):
  err = apply_command(ip->command, sp[-2], sp[-1], tos, &r);
  if (err) goto fail;
  sp -= 2;
  tos = r;
  NUMIO_NEXT;
NUMIO_OP(SQRTV):  // push a variable, then its square root
  *sp++ = tos;
  tos = *ip->p;
  if (!(tos >= 0.0)) {
    err = NumDomainError;
    goto fail;
  }
  tos = std::sqrt(tos);
  NUMIO_NEXT;
NUMIO_OP(UNARYV):  // push a variable, then a one-operand command
  *sp++ = tos;
  tos = *ip->p;
  err = apply_command(ip->command, tos, 0.0, 0.0, &r);
  if (err) goto fail;
  tos = r;
  NUMIO_NEXT;
#if !NUMIO_COMPUTED_GOTO
  }
#endif
#undef NUMIO_OP
#undef NUMIO_NEXT
fail_fused:
  // The fused operand had been pushed when the operation failed.
  *sp++ = tos;
  tos = ip->op == F_DIVK || ip->op == F_BINARYK ? ip->k : *ip->p;
fail:
  sync_cells(program, cache, stack, sp - stack, tos);
  *perrval = err;
  return 0.0;
}

// The flat form of program, built when missing or out of date; null when
// memory runs out.
NumRunCache *current_cache(NumProg *program) {
  NumRunCache *cache = program->RunCache;
  if (!cache || !cache->valid || cache->head != program->InstructionList) {
    if (!build_run_cache(program)) {
      numio_internal::free_run_cache(program);
      return nullptr;
    }
    cache = program->RunCache;
  }
  return cache;
}

// Runs program with its variables already set.
double run_program(NumProg *program, int *perrval) {
  NumRunCache *cache = current_cache(program);
  if (cache && cache->usable) return run_fast(program, cache, perrval);
  // Not well formed (or no memory for the flat form): step by step, which
  // reports the exact error.
  if (dpprogram_run(program, perrval)) return 0.0;
  return program->CurrentAccumulator ? program->CurrentAccumulator->Value : 0.0;
}

double finish_run(NumProg *program, int errval, double value, int *perrval) {
  if (errval) value = 0.0;
  if (errval > NumVariableError || debug_level() > 2) numio_internal::diagnose(program, errval);
  set_err(perrval, errval);
  return value;
}

}  // namespace

double num_runprog(NumProg *program, int *perrval, ...) {
  if (!program) return finish_run(nullptr, NumProgramError, 0.0, perrval);
  va_list ap;
  va_start(ap, perrval);
  NumRunCache *cache = program->RunCache;
  if (cache && cache->valid && cache->head == program->InstructionList) {
    for (double *v : cache->vars) *v = va_arg(ap, double);
  } else {
    for (NumVar *v = program->VariableList; v; v = v->Next) v->Value = va_arg(ap, double);
  }
  va_end(ap);
  int errval = NumSuccess;
  double value = run_program(program, &errval);
  if (errval || debug_level() > 2) return finish_run(program, errval, value, perrval);
  if (perrval) *perrval = NumSuccess;
  return value;
}

double num_runprog_array(NumProg *program, const double *values, long nvalues, int *perrval) {
  if (!program) return finish_run(nullptr, NumProgramError, 0.0, perrval);
  long n = 0;
  for (NumVar *v = program->VariableList; v && n < nvalues && values; v = v->Next, ++n)
    v->Value = values[n];
  int errval = NumSuccess;
  double value = run_program(program, &errval);
  if (errval || debug_level() > 2) return finish_run(program, errval, value, perrval);
  if (perrval) *perrval = NumSuccess;
  return value;
}

// ---------------------------------------------------------------------------
// Block run. The flat form is applied one instruction at a time to a block
// of rows, each stack level a row of kBlockRows values. Every row performs
// exactly the operations, in the same order and precision, of a run of the
// flat form on its values; a row whose run fails is marked and run again
// alone, which gives its error, value and diagnostics exactly.
// ---------------------------------------------------------------------------

namespace {

constexpr long kBlockRows = 256;

// Whether the flat operation reads the value at its address (a variable).
bool reads_address(int op) {
  return op == F_PUSHV || (op >= F_ADDV && op <= F_DIVV) || op == F_BINARYV || op == F_SQRTV ||
         op == F_UNARYV;
}

// Runs code on rows [0, m) of a block. src[i]: the values of the variable
// pushed by instruction i for these rows, null for a push of the value at
// the instruction's address. stack: (levels + 1) * kBlockRows doubles.
void run_block(const std::vector<FastInstr> &code, const double *const *src, long m,
               double *stack, double *out, unsigned char *failed) {
  std::fill(failed, failed + m, static_cast<unsigned char>(0));
  long depth = 0;  // values on the stack; level d at stack + d * kBlockRows
  auto level = [&](long d) { return stack + d * kBlockRows; };
  for (size_t n = 0; n < code.size(); ++n) {
    const FastInstr &f = code[n];
    // The operand a push (plain or fused) brings: a variable's row values or
    // one value for all rows.
    const double *v = src[n];
    const double k = reads_address(f.op) ? (v ? 0.0 : *f.p) : f.k;
    double *t = depth > 0 ? level(depth - 1) : nullptr;  // top level
    switch (f.op) {
      case F_END:
        if (depth > 0)
          std::copy(t, t + m, out);
        else
          std::fill(out, out + m, 0.0);
        return;
      case F_PUSHK:
      case F_PUSHV:
      case F_SQRTV:
      case F_UNARYV: {
        double *u = level(depth++);
        if (v)
          std::copy(v, v + m, u);
        else
          std::fill(u, u + m, k);
        if (f.op == F_SQRTV) {
          for (long j = 0; j < m; ++j) {
            failed[j] |= !(u[j] >= 0.0);
            u[j] = failed[j] ? 0.0 : std::sqrt(u[j]);
          }
        } else if (f.op == F_UNARYV) {
          for (long j = 0; j < m; ++j) failed[j] |= apply_command(f.command, u[j], 0.0, 0.0, &u[j]) != 0;
        }
        break;
      }
      case F_ADD:
      case F_SUB:
      case F_MUL:
      case F_DIV:
      case F_BINARY: {
        double *a = level(depth - 2);
        if (f.op == F_ADD) {
          for (long j = 0; j < m; ++j) a[j] = a[j] + t[j];
        } else if (f.op == F_SUB) {
          for (long j = 0; j < m; ++j) a[j] = a[j] - t[j];
        } else if (f.op == F_MUL) {
          for (long j = 0; j < m; ++j) a[j] = a[j] * t[j];
        } else if (f.op == F_DIV) {
          for (long j = 0; j < m; ++j) {
            failed[j] |= t[j] == 0.0;
            a[j] = t[j] == 0.0 ? 0.0 : a[j] / t[j];
          }
        } else {
          for (long j = 0; j < m; ++j)
            failed[j] |= apply_command(f.command, a[j], t[j], 0.0, &a[j]) != 0;
        }
        --depth;
        break;
      }
      case F_ADDK:
      case F_ADDV:
        if (v) {
          for (long j = 0; j < m; ++j) t[j] = t[j] + v[j];
        } else {
          for (long j = 0; j < m; ++j) t[j] = t[j] + k;
        }
        break;
      case F_SUBK:
      case F_SUBV:
        if (v) {
          for (long j = 0; j < m; ++j) t[j] = t[j] - v[j];
        } else {
          for (long j = 0; j < m; ++j) t[j] = t[j] - k;
        }
        break;
      case F_MULK:
      case F_MULV:
        if (v) {
          for (long j = 0; j < m; ++j) t[j] = t[j] * v[j];
        } else {
          for (long j = 0; j < m; ++j) t[j] = t[j] * k;
        }
        break;
      case F_DIVK:
      case F_DIVV:
      case F_BINARYK:
      case F_BINARYV:
        for (long j = 0; j < m; ++j) {
          const double b = v ? v[j] : k;
          if (f.op == F_DIVK || f.op == F_DIVV) {
            failed[j] |= b == 0.0;
            t[j] = b == 0.0 ? 0.0 : t[j] / b;
          } else {
            failed[j] |= apply_command(f.command, t[j], b, 0.0, &t[j]) != 0;
          }
        }
        break;
      case F_NEG:
        for (long j = 0; j < m; ++j) t[j] = -t[j];
        break;
      case F_SQRT:
        for (long j = 0; j < m; ++j) {
          failed[j] |= !(t[j] >= 0.0);
          t[j] = t[j] >= 0.0 ? std::sqrt(t[j]) : 0.0;
        }
        break;
      case F_FABS:
        for (long j = 0; j < m; ++j) t[j] = std::fabs(t[j]);
        break;
      case F_EXP:
        for (long j = 0; j < m; ++j) t[j] = std::exp(t[j]);
        break;
      case F_LOG:
        for (long j = 0; j < m; ++j) {
          failed[j] |= !(t[j] > 0.0);
          t[j] = t[j] > 0.0 ? std::log(t[j]) : 0.0;
        }
        break;
      case F_UNARY:
        for (long j = 0; j < m; ++j) failed[j] |= apply_command(f.command, t[j], 0.0, 0.0, &t[j]) != 0;
        break;
      case F_TERNARY: {
        double *a = level(depth - 3), *b = level(depth - 2);
        for (long j = 0; j < m; ++j)
          failed[j] |= apply_command(f.command, a[j], b[j], t[j], &a[j]) != 0;
        depth -= 2;
        break;
      }
      default:
        std::fill(failed, failed + m, static_cast<unsigned char>(1));
        return;
    }
  }
}

// Runs row i alone through num_runprog_array; its value and error value.
double run_row(NumProg *program, const double *const *columns, long ncolumns, long i,
               std::vector<double> &row, int *perrval) {
  for (long k = 0; k < ncolumns; ++k) row[static_cast<size_t>(k)] = columns[k][i];
  return num_runprog_array(program, row.data(), ncolumns, perrval);
}

}  // namespace

long num_runprog_rows(NumProg *program, long nrows, const double *const *columns, long ncolumns,
                      double *results, int *errs, int *perrval) {
  if (!program || nrows < 0 || ncolumns < 0 || (nrows > 0 && !results) ||
      (ncolumns > 0 && !columns)) {
    finish_run(program, NumProgramError, 0.0, perrval);
    return -1;
  }
  int first_err = NumSuccess;
  long nfailed = 0;
  try {
    std::vector<double> row(static_cast<size_t>(ncolumns));
    auto finish_row = [&](long i, double value, int err) {
      results[i] = value;
      if (errs) errs[i] = err;
      if (err) {
        if (!first_err) first_err = err;
        ++nfailed;
      }
    };
    NumRunCache *cache = debug_level() > 2 ? nullptr : current_cache(program);
    long i = 0;
    if (cache && cache->usable && nrows > 1) {
      // The rows of a variable's column pushed by each instruction.
      std::vector<const double *> column_of(cache->code.size(), nullptr);
      for (size_t n = 0; n < cache->code.size(); ++n)
        for (long k = 0; k < ncolumns && k < static_cast<long>(cache->vars.size()); ++k)
          if (reads_address(cache->code[n].op) &&
              cache->code[n].p == cache->vars[static_cast<size_t>(k)])
            column_of[n] = columns[k];
      std::vector<const double *> src(cache->code.size());
      std::vector<double> stack((cache->stack.size() + 1) * kBlockRows);
      std::vector<unsigned char> failed(kBlockRows);
      // All rows but the last in blocks; the last alone leaves the program
      // (variables, cells) as a run on it does.
      for (; i < nrows - 1; i += kBlockRows) {
        const long m = std::min(kBlockRows, nrows - 1 - i);
        for (size_t n = 0; n < src.size(); ++n) src[n] = column_of[n] ? column_of[n] + i : nullptr;
        run_block(cache->code, src.data(), m, stack.data(), results + i, failed.data());
        for (long j = 0; j < m; ++j) {
          if (!failed[static_cast<size_t>(j)]) {
            if (errs) errs[i + j] = NumSuccess;
            continue;
          }
          int err = NumSuccess;
          double value = run_row(program, columns, ncolumns, i + j, row, &err);
          finish_row(i + j, value, err);
        }
      }
      i = nrows - 1;
    }
    for (; i < nrows; ++i) {
      int err = NumSuccess;
      double value = run_row(program, columns, ncolumns, i, row, &err);
      finish_row(i, value, err);
    }
  } catch (...) {
    finish_run(program, NumMemoryAllocationError, 0.0, perrval);
    return -1;
  }
  set_err(perrval, first_err);
  return nfailed;
}
