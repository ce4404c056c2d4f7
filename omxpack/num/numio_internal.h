// Internals of the expression module shared by its source files: the debug
// level, programs outside the registry, the flat run form of a program, the
// semantics of one instruction and the constant table's root.
#pragma once

#include <cmath>
#include <cstddef>

#include "numio.h"

namespace numio_internal {

// The module's debug level (numio_debug), read on every run of a program.
extern int debug_level_value;
inline int debug_level() { return debug_level_value; }

// Stores errval where perrval points, when it points anywhere.
inline void set_err(int *perrval, int errval) {
  if (perrval) *perrval = errval;
}

// The instruction PI's value.
inline constexpr double kPi = 3.141592653589793;

// Dump of a program after a compilation, evaluation or run: to standard
// error for errors above NumVariableError, else to standard output at debug
// level above 2. A null program dumps every registered program.
void diagnose(NumProg *program, int errval);

// A program record that is not registered (temporary programs of one
// evaluation); released with release_program, never by numprog_free.
NumProg *new_unregistered_program(const char *Name);
// Releases every list, the name and the record of any program, registered or
// not, without touching the registry. Null is ignored.
void release_program(NumProg *program);

// First registered program (greatest name), null when none.
NumProg *registry_first();

// Flat run form of a program (NumRunCache): rebuilt on demand whenever the
// instruction or variable lists changed.
void invalidate_run_cache(NumProg *program);
void free_run_cache(NumProg *program);
// How the fast run dispatches its instructions: "label table" or "switch".
const char *fast_dispatch();

// Operand count of a command, -1 for an invalid command.
int command_nargs(int command);

// Result of a command with 1 to 3 operands (a first pushed, then b, then c;
// x = a for one operand). Returns NumSuccess, NumDomainError or NumDivByZero.
int apply_command(int command, double a, double b, double c, double *result);

// Power by the language's rules: b == 0 gives 1 for every a; a == 0 needs
// b > 0; a negative (or NaN) base needs an integer exponent.
inline int num_pow(double a, double b, double *result) {
  if (b == 0.0) {
    *result = 1.0;
    return NumSuccess;
  }
  if (a > 0.0) {
    *result = b > 0.0 ? std::pow(a, b) : 1.0 / std::pow(a, -b);
    return NumSuccess;
  }
  if (a == 0.0) {
    if (b > 0.0) {
      *result = 0.0;
      return NumSuccess;
    }
    return NumDomainError;
  }
  if (std::floor(b + 0.5) != b) return NumDomainError;
  *result = b > 0.0 ? std::pow(a, b) : 1.0 / std::pow(a, -b);
  return NumSuccess;
}

// Constant table: first (greatest) entry, null when empty; filled flag.
DPConstant *constant_root();
bool constants_filled();
// The listings the built-in constant table is made of, entry i of each in
// listing order; false past the last one. Plain entries (key and value),
// prefixed families (base key, base value and power, 1 to 3: the keys are
// the prefixes followed by the base key and, for powers 2 and 3, the
// power's digit) and the prefixes (text and multiplier of power 1; the
// unprefixed form has the empty text).
bool listed_constant(size_t i, const char **key, double *value);
bool listed_family(size_t i, const char **base, double *value, int *power);
bool listed_prefix(size_t i, const char **text, double *factor);
// Built-in function i of the parser, in the order it compares them: name
// with its opening parenthesis and argument count; false past the last one.
bool listed_function(size_t i, const char **name, int *nargs);

// Tests only: after n more insertions dpconstant_insert fails as if memory ran
// out; a negative n lifts the limit.
void fail_constant_insert_after(long n);

// Bounds nesting of the parsers (parentheses, function arguments and casts):
// while more than NumMaxLevel guards are alive, ok() is false.
class NestingGuard {
 public:
  NestingGuard();
  ~NestingGuard();
  NestingGuard(const NestingGuard &) = delete;
  NestingGuard &operator=(const NestingGuard &) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace numio_internal
