// Expression compiler: a recursive-descent parser that emits stack-machine
// instructions while it reads, the entry points that compile a program or
// evaluate a text once, and the integer evaluator for long values.
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "numio.h"
#include "numio_internal.h"

namespace {

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

int NestingDepth = 0;

// ASCII-only character tests, independent of the process locale; is_space takes the same set as
// numprog_is_empty.
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

unsigned char peek(const char *const *ps) { return static_cast<unsigned char>(**ps); }

bool starts_with(const char *s, const char *word) {
  return std::strncmp(s, word, std::strlen(word)) == 0;
}

const char *skip_space(const char *s) {
  while (is_space(static_cast<unsigned char>(*s))) ++s;
  return s;
}

// Appends an instruction with the command's operand count to the source list.
void emit(NumProg *program, int command, double value, double *address, int *perrval) {
  // A successful append leaves *perrval unchanged; a failed one sets NumProgramError. Operand
  // counts come from the shared command table.
  int nargs = numio_internal::command_nargs(command);
  if (numprog_append_instruction(program, 0, command, nargs, value, address, nullptr))
    *perrval = NumProgramError;
}

// Number in the "C" locale whatever the process locale is.
double scan_double(const char *s, char **end) {
  // The C locale is created once, on the first call; if that fails, strtod uses the process
  // locale, whose decimal point may not be '.'.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (c_locale) return strtod_l(s, end, c_locale);
  return std::strtod(s, end);
}

// The ')' that closes a level; NumBadParenthesis when it is missing.
bool consume_close(const char **ps, int *perrval) {
  if (**ps != ')') {
    *perrval = NumBadParenthesis;
    return false;
  }
  ++*ps;
  return true;
}

// A temporary program of one evaluation: never registered, so nested
// evaluations cannot replace each other.
struct TemporaryRelease {
  void operator()(NumProg *program) const { numio_internal::release_program(program); }
};
using TemporaryProgram = std::unique_ptr<NumProg, TemporaryRelease>;

// Runs the source list of a temporary program: its value, or 0.0 with *perrval.
double run_temporary(NumProg *program, int *perrval) {
  // The value is the top cell after the run; an empty stack gives 0.0.
  if (dpprogram_run(program, perrval)) return 0.0;
  return program->CurrentAccumulator ? program->CurrentAccumulator->Value : 0.0;
}

struct FunctionEntry {
  const char *name;  // including the opening parenthesis
  int nargs;
  int command;
};

// Built-in functions, compared in this order.
constexpr FunctionEntry kFunctions[] = {
    {"rad(", 1, RAD},          {"deg(", 1, DEG},          {"pi(", 0, PUSHVAL},
    {"sin(", 1, SIN},          {"cos(", 1, COS},          {"tan(", 1, TAN},
    {"asin(", 1, ASIN},        {"acos(", 1, ACOS},        {"atan(", 1, ATAN},
    {"atan2(", 2, ATAN2},      {"sinh(", 1, SINH},        {"cosh(", 1, COSH},
    {"tanh(", 1, TANH},        {"floor(", 1, FLOOR},      {"ceil(", 1, CEIL},
    {"abs(", 1, FABS},         {"exp(", 1, EXP},          {"log(", 1, LOG},
    {"log10(", 1, LOG10},      {"pow(", 2, POW},          {"sqrt(", 1, SQRT},
    {"round(", 1, ROUND},      {"gamma(", 1, GAMMA},      {"min(", 2, FMIN},
    {"max(", 2, FMAX},         {"degC2K(", 1, DEGC2K},    {"K2degC(", 1, K2DEGC},
    {"degF2K(", 1, DEGF2K},    {"K2degF(", 1, K2DEGF},    {"degK2K(", 1, DEGK2K},
    {"K2degK(", 1, K2DEGK},    {"degF2degC(", 1, DEGF2DEGC}, {"degC2degF(", 1, DEGC2DEGF}};

// Pushed as a plain constant for pi(), so compilation can fold it.
constexpr double kPi = 3.141592653589793;

}  // namespace

namespace numio_internal {

// Every guard raises the shared counter, even one that fails, and its destructor lowers it, so
// leaving a level restores the depth. Both grammars share this counter.
NestingGuard::NestingGuard() : ok_(++NestingDepth <= NumMaxLevel) {}
NestingGuard::~NestingGuard() { --NestingDepth; }

bool listed_function(size_t i, const char **name, int *nargs) {
  if (i >= std::size(kFunctions)) return false;
  *name = kFunctions[i].name;
  *nargs = kFunctions[i].nargs;
  return true;
}

}  // namespace numio_internal

using numio_internal::NestingGuard;

// ---------------------------------------------------------------------------
// Classification
// ---------------------------------------------------------------------------

int isfunction(const char *s) {
  // A name of letters and digits, not starting with a digit, directly followed by '(': "sin("
  // counts, "sin (" and "_f(" do not. A text starting with '(' also counts; both parsers test '('
  // first.
  if (!s) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  if (is_digit(*p)) return 0;
  while (is_alnum(*p)) ++p;
  return *p == '(' ? 1 : 0;
}

int isvariable(const char *s) { return s && *s == '_' ? 1 : 0; }

// Mode 0 needs the whole key to equal Key; any other mode takes the first variable in list order
// whose key is a prefix of Key. A null program or key gives -1 with *pvariable null.
int numprog_search_variable(NumProg *program, const char *Key, NumVar **pvariable, int mode) {
  if (pvariable) *pvariable = nullptr;
  if (!program || !Key) return -1;
  for (NumVar *v = program->VariableList; v; v = v->Next) {
    bool match = mode == 0 ? std::strcmp(v->Key, Key) == 0
                           : std::strncmp(v->Key, Key, std::strlen(v->Key)) == 0;
    if (match) {
      if (pvariable) *pvariable = v;
      return 0;
    }
  }
  return -1;
}

// Null strings count as empty. Stops at the first difference or a shared terminator and returns
// the difference of the lowered bytes: ("TRUEx", "true", 4) gives 0.
int num_strncasecmp(const char *s1, const char *s2, size_t n) {
  const auto *a = reinterpret_cast<const unsigned char *>(s1 ? s1 : "");
  const auto *b = reinterpret_cast<const unsigned char *>(s2 ? s2 : "");
  for (size_t i = 0; i < n; ++i) {
    int d = lower(a[i]) - lower(b[i]);
    if (d != 0 || a[i] == '\0') return d;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Floating-point grammar
// ---------------------------------------------------------------------------

// condition = logicsum [ '?' logicsum ':' logicsum ]
void dpcondition(NumProg *program, const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  // Every parse function first stores NumSuccess, so each level judges only its own callees. All
  // three parts are compiled and run; IF then picks one.
  dplogicsum(program, ps, level, perrval);
  if (*perrval || peek(ps) != '?') return;
  ++*ps;
  dplogicsum(program, ps, level, perrval);
  if (*perrval) return;
  // A '?' without its ':' is a scan error.
  if (peek(ps) != ':') {
    *perrval = NumScanError;
    return;
  }
  ++*ps;
  dplogicsum(program, ps, level, perrval);
  if (*perrval) return;
  emit(program, IF, 0.0, nullptr, perrval);
}

// logicsum = logicproduct { "||" logicproduct }
void dplogicsum(NumProg *program, const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  dplogicproduct(program, ps, level, perrval);
  while (!*perrval && starts_with(*ps, "||")) {
    *ps += 2;
    dplogicproduct(program, ps, level, perrval);
    if (!*perrval) emit(program, OR, 0.0, nullptr, perrval);
  }
}

// logicproduct = equality { "&&" equality }
void dplogicproduct(NumProg *program, const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  dpequality(program, ps, level, perrval);
  while (!*perrval && starts_with(*ps, "&&")) {
    *ps += 2;
    dpequality(program, ps, level, perrval);
    if (!*perrval) emit(program, AND, 0.0, nullptr, perrval);
  }
}

// equality = comparison [ ( "==" | "!=" ) comparison ]
void dpequality(NumProg *program, const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  dpcomparison(program, ps, level, perrval);
  if (*perrval) return;
  // Only one equality operator is read; in a == b == c the second "==" is left for the caller.
  int command = starts_with(*ps, "==") ? EQU : starts_with(*ps, "!=") ? NEQ : 0;
  if (!command) return;
  *ps += 2;
  dpcomparison(program, ps, level, perrval);
  if (!*perrval) emit(program, command, 0.0, nullptr, perrval);
}

// comparison = sum [ ( "<=" | "<" | ">=" | ">" ) sum ]
void dpcomparison(NumProg *program, const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  dpexpression(program, ps, level, perrval);
  if (*perrval) return;
  int command = 0;
  // Two-character operators are tested first, so "<=" is not read as '<' followed by "=...".
  if (starts_with(*ps, "<=")) {
    command = LE, *ps += 2;
  } else if (peek(ps) == '<') {
    command = LT, *ps += 1;
  } else if (starts_with(*ps, ">=")) {
    command = GE, *ps += 2;
  } else if (peek(ps) == '>') {
    command = GT, *ps += 1;
  }
  if (!command) return;
  dpexpression(program, ps, level, perrval);
  if (!*perrval) emit(program, command, 0.0, nullptr, perrval);
}

// sum = [ '+' | '-' ] term { ( '+' | '-' ) term }
void dpexpression(NumProg *program, const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  // The sign covers only the first term: -2*3 is NEG of the term 2*3, while in -2+3 NEG comes
  // before ADD, giving 1.
  unsigned char sign = peek(ps);
  if (sign == '+' || sign == '-') ++*ps;
  dpterm(program, ps, level, perrval);
  if (*perrval) return;
  if (sign == '-') {
    emit(program, NEG, 0.0, nullptr, perrval);
    if (*perrval) return;
  }
  for (unsigned char c = peek(ps); c == '+' || c == '-'; c = peek(ps)) {
    ++*ps;
    dpterm(program, ps, level, perrval);
    if (*perrval) return;
    emit(program, c == '+' ? ADD : SUB, 0.0, nullptr, perrval);
    if (*perrval) return;
  }
  // A ')' belongs to the level that opened it; at level 0 nothing did.
  if (peek(ps) == ')' && level <= 0) *perrval = NumBadParenthesis;
}

// term = not { ( "*" | "//" | "/" | "%" ) not }
void dpterm(NumProg *program, const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  dpfactor0(program, ps, level, perrval);
  while (!*perrval) {
    int command;
    // "//" is tested before '/' so floor division is not read as two divisions.
    if (peek(ps) == '*') {
      command = MUL, *ps += 1;
    } else if (starts_with(*ps, "//")) {
      command = FLOORDIV, *ps += 2;
    } else if (peek(ps) == '/') {
      command = DIV, *ps += 1;
    } else if (peek(ps) == '%') {
      command = REST, *ps += 1;
    } else {
      return;
    }
    dpfactor0(program, ps, level, perrval);
    if (!*perrval) emit(program, command, 0.0, nullptr, perrval);
  }
}

// not = [ '!' ] unitproduct
void dpfactor0(NumProg *program, const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  bool negate = peek(ps) == '!';
  if (negate) ++*ps;
  dpfactor1(program, ps, level, perrval);
  if (!*perrval && negate) emit(program, NOT, 0.0, nullptr, perrval);
}

// unitproduct = primary { '_' primary }
void dpfactor1(NumProg *program, const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  // '_' between primaries multiplies: 3_x is 3 times the constant x. A primary that itself begins
  // with '_' is a variable, so 3__x multiplies by variable x.
  dpfactor2(program, ps, level, perrval);
  while (!*perrval && peek(ps) == '_') {
    ++*ps;
    dpfactor2(program, ps, level, perrval);
    if (!*perrval) emit(program, MUL, 0.0, nullptr, perrval);
  }
}

// primary = "(double)" integerfactor | '(' condition ')' | number
//         | function | '_' variable | constant
void dpfactor2(NumProg *program, const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  // The guard lives until this primary is fully read, nested parentheses and arguments included;
  // too deep a nesting is reported as NumBadParenthesis.
  NestingGuard guard;
  if (!guard.ok()) {
    *perrval = NumBadParenthesis;
    return;
  }
  unsigned char c = peek(ps);
  if (c == '(') {
    // The cast takes one integer factor and pushes its long value: (double)(7/2) pushes 3, while
    // (double)7/2 divides 7.0 by 2, giving 3.5.
    if (starts_with(*ps, "(double)")) {
      *ps += 8;
      long value = lvfactor(ps, level, perrval);
      if (!*perrval) emit(program, PUSHVAL, static_cast<double>(value), nullptr, perrval);
      return;
    }
    ++*ps;
    // The inner condition runs at level + 1, so the ')' that ends it is not a level-0 error.
    dpcondition(program, ps, level + 1, perrval);
    if (!*perrval) consume_close(ps, perrval);
    return;
  }
  if (is_digit(c) || c == '.') {
    char *end = nullptr;
    // strtod also reads exponents and hexadecimal forms, so 1e3 and 0x1.8p1 are numbers here.
    double value = scan_double(*ps, &end);
    *ps = end;
    emit(program, PUSHVAL, value, nullptr, perrval);
    return;
  }
  if (isfunction(*ps)) {
    dpfunction(program, ps, level, perrval);
    return;
  }
  if (c == '_') {
    ++*ps;
    dpvariable(program, ps, perrval);
    return;
  }
  // Any other text is looked up as a constant; text that matches none gives NumNoFloatNumber.
  dpconstant(program, ps, perrval);
}

// function = name '(' [ condition [ ',' condition ] ] ')'
void dpfunction(NumProg *program, const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  // Names are compared case-sensitively, including the '(': Sin(2) gives NumNoFloatFunction.
  const FunctionEntry *function = nullptr;
  for (const FunctionEntry &f : kFunctions) {
    if (starts_with(*ps, f.name)) {
      function = &f;
      break;
    }
  }
  if (!function) {
    *perrval = NumNoFloatFunction;
    return;
  }
  *ps += std::strlen(function->name);
  // Exactly nargs arguments, each a full condition; an extra one leaves ',' where consume_close
  // wants ')' and gives NumBadParenthesis.
  for (int n = 0; n < function->nargs; ++n) {
    if (n > 0) {
      if (peek(ps) != ',') {
        *perrval = NumCommaExpected;
        return;
      }
      ++*ps;
    }
    dpcondition(program, ps, level + 1, perrval);
    if (*perrval) return;
  }
  if (!consume_close(ps, perrval)) return;
  if (function->command == PUSHVAL)
    emit(program, PUSHVAL, kPi, nullptr, perrval);
  else
    emit(program, function->command, 0.0, nullptr, perrval);
}

// variable = name of a declared variable (the first one that is a prefix)
void dpvariable(NumProg *program, const char **ps, int *perrval) {
  *perrval = NumSuccess;
  NumVar *variable = nullptr;
  // The first declared variable whose key starts the text is taken, and parsing goes on right
  // after that key.
  if (numprog_search_variable(program, *ps, &variable, 1)) {
    *perrval = NumNoVariable;
    return;
  }
  *ps += std::strlen(variable->Key);
  ++variable->Used;
  // The instruction keeps the variable's address, so each run reads its current value; Value
  // records only the value at parse time.
  emit(program, PUSHADDR, variable->Value, &variable->Value, perrval);
}

// constant = the longest key of the constant table that is a prefix
void dpconstant(NumProg *program, const char **ps, int *perrval) {
  *perrval = NumSuccess;
  // The constant table is filled on the first constant any expression uses; a failed fill reports
  // NumMemoryAllocationError.
  if (!numio_internal::constants_filled() && dpconstant_init()) {
    *perrval = NumMemoryAllocationError;
    return;
  }
  DPConstant *constant = nullptr;
  if (dpconstant_search(*ps, &constant, 1)) {
    *perrval = NumNoFloatNumber;
    return;
  }
  // From debug level 1 each constant found is printed on standard output, with unit and quantity
  // when it has them.
  if (numio_internal::debug_level() > 0) {
    if (constant->Unit && constant->Quantity)
      std::printf("  %s = %.15g %s (%s)\n", constant->Key, constant->Value, constant->Unit,
                  constant->Quantity);
    else if (constant->Unit)
      std::printf("  %s = %.15g %s\n", constant->Key, constant->Value, constant->Unit);
    else if (constant->Quantity)
      std::printf("  %s = %.15g (%s)\n", constant->Key, constant->Value, constant->Quantity);
    else
      std::printf("  %s = %.15g\n", constant->Key, constant->Value);
  }
  *ps += std::strlen(constant->Key);
  // The constant's value is copied into the instruction at compile time.
  emit(program, PUSHVAL, constant->Value, nullptr, perrval);
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

NumProg *num_str2prog(const char *name, const char *str, const char **tail, int *perrval,
                      int nvar, ...) {
  int err = NumSuccess;
  // Leading whitespace is skipped here, but parsing stops at a space that follows a complete
  // operand.
  const char *s = skip_space(str ? str : "");
  NumProg *program = numprog_new(name);
  va_list ap;
  va_start(ap, nvar);
  if (!program) {
    err = NumProgramError;
  } else {
    for (int n = 0; n < nvar; ++n) {
      const char *key = va_arg(ap, const char *);
      // Each declared variable starts at 1.0. After a failed append the remaining keys are still
      // read from the argument list but not appended.
      if (!err && numprog_append_variable(program, key, 1.0, nullptr)) err = NumVariableError;
    }
  }
  va_end(ap);
  if (!err) dpcondition(program, &s, 0, &err);
  // tail is set even on error; text after a complete expression is no error here, and the caller
  // judges it through tail.
  if (tail) *tail = s;
  // Compiling folds constant parts, so a constant fault such as 1/0 already fails here with
  // NumDivByZero.
  if (!err) dpprogram_compile(program, &err);
  if (program) numio_internal::diagnose(program, err);
  if (err) {
    // A failed program is freed and null returned; if freeing fails too, the error becomes
    // NumProgramError.
    if (program && numprog_free(program)) err = NumProgramError;
    program = nullptr;
  }
  if (perrval) *perrval = err;
  return program;
}

double num_str2double(const char *str, const char **tail, int *perrval) {
  int err = NumSuccess;
  double value = 0.0;
  const char *s = skip_space(str ? str : "");
  // The source list is run directly, without compiling, on a program the deleter releases on every
  // return.
  TemporaryProgram program(numio_internal::new_unregistered_program("str2double"));
  if (!program) {
    err = NumProgramError;
  } else {
    dpcondition(program.get(), &s, 0, &err);
    if (!err) value = run_temporary(program.get(), &err);
    numio_internal::diagnose(program.get(), err);
  }
  if (tail) *tail = s;
  // Any error yields 0.0, whatever the run left on the stack.
  if (err) value = 0.0;
  if (perrval) *perrval = err;
  return value;
}

// ---------------------------------------------------------------------------
// Integer grammar
// ---------------------------------------------------------------------------

namespace {

enum class Conversion { Truncate, Round };

// Runs the float part of an integer factor and converts it to long; the value
// must lie in [-2^63, 2^63).
long to_long(NumProg *program, Conversion conversion, int *perrval) {
  // Truncate drops the fraction, Round takes halves upward: (long int)-2.7 gives -2, (round)2.5
  // gives 3 and (round)-2.5 gives -2. The negated range test also rejects NaN.
  double value = run_temporary(program, perrval);
  if (*perrval) return 0;
  double r = conversion == Conversion::Truncate ? std::trunc(value) : std::floor(value + 0.5);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
    *perrval = NumIntegerOverflow;
    return 0;
  }
  return static_cast<long>(r);
}

// The float-grammar parts of integer factors go through a temporary program.
enum class FloatPart { UnitProduct, Function, Constant };

long float_factor(const char **ps, int level, FloatPart part, Conversion conversion,
                  int *perrval) {
  // One float-grammar piece (unit product, function call or constant) is compiled into a temporary
  // program, run and converted; the program is released on every return.
  TemporaryProgram program(numio_internal::new_unregistered_program("lvfactor"));
  if (!program) {
    *perrval = NumProgramError;
    return 0;
  }
  switch (part) {
    case FloatPart::UnitProduct: dpfactor1(program.get(), ps, level, perrval); break;
    case FloatPart::Function: dpfunction(program.get(), ps, level, perrval); break;
    case FloatPart::Constant: dpconstant(program.get(), ps, perrval); break;
  }
  if (*perrval) return 0;
  return to_long(program.get(), conversion, perrval);
}

struct Word {
  const char *text;
  long value;
};
constexpr Word kWords[] = {{"true", 1}, {"false", 0}, {"yes", 1}, {"no", 0}};

}  // namespace

// factor = "(long int)" unitproduct | "(round)" unitproduct | '(' sum ')'
//        | digits | function | "true" | "false" | "yes" | "no" | constant
long lvfactor(const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  // Shares its nesting counter with the float grammar, so mixed casts count toward the same limit.
  NestingGuard guard;
  if (!guard.ok()) {
    *perrval = NumBadParenthesis;
    return 0;
  }
  // The casts are tested before a plain '(' so they are not read as parenthesised sums. Each takes
  // a whole unit product: (long int)2_x truncates the product.
  if (starts_with(*ps, "(long int)")) {
    *ps += 10;
    return float_factor(ps, level, FloatPart::UnitProduct, Conversion::Truncate, perrval);
  }
  if (starts_with(*ps, "(round)")) {
    *ps += 7;
    return float_factor(ps, level, FloatPart::UnitProduct, Conversion::Round, perrval);
  }
  unsigned char c = peek(ps);
  if (c == '(') {
    ++*ps;
    // The sum runs at level + 1, so its ')' is accepted there and consumed here.
    long value = lvexpression(ps, level + 1, perrval);
    if (!*perrval) consume_close(ps, perrval);
    return value;
  }
  if (is_digit(c)) {
    char *end = nullptr;
    int saved = errno;
    // Only decimal digits are read: 2.5 gives 2 and leaves ".5", which lvexpression rejects with
    // NumScanError. errno is restored so an ERANGE does not reach the caller.
    long value = std::strtol(*ps, &end, 10);  // beyond the range: the nearest bound
    errno = saved;
    *ps = end;
    return value;
  }
  if (isfunction(*ps))
    return float_factor(ps, level, FloatPart::Function, Conversion::Round, perrval);
  // The match is a case-insensitive prefix: "TRUE" gives 1, and "yes" also matches at the start of
  // a longer word.
  for (const Word &w : kWords) {
    size_t n = std::strlen(w.text);
    if (num_strncasecmp(*ps, w.text, n) == 0) {
      *ps += n;
      return w.value;
    }
  }
  // Anything else is a constant, rounded to the nearest integer.
  return float_factor(ps, level, FloatPart::Constant, Conversion::Round, perrval);
}

// term = factor { ( '*' | '/' | '%' ) factor }
long lvterm(const char **ps, int level, int *perrval) {
  long value = lvfactor(ps, level, perrval);
  while (!*perrval) {
    unsigned char op = peek(ps);
    if (op != '*' && op != '/' && op != '%') break;
    ++*ps;
    long factor = lvfactor(ps, level, perrval);
    if (*perrval) break;
    if (op == '*') {
      // On overflow value holds the wrapped product, but the error stops the loop.
      if (__builtin_mul_overflow(value, factor, &value)) *perrval = NumIntegerOverflow;
      continue;
    }
    if (factor == 0) {
      *perrval = NumDivByZero;
    } else if (value == LONG_MIN && factor == -1) {
      *perrval = NumIntegerOverflow;  // the quotient is not representable
    } else {
      // C++ division truncates toward zero: -7/2 is -3 and -7%2 is -1, whereas the float grammar's
      // // and % give -4 and 1.
      value = op == '/' ? value / factor : value % factor;
    }
  }
  return value;
}

// sum = [ '+' | '-' ] term { ( '+' | '-' ) term }
long lvexpression(const char **ps, int level, int *perrval) {
  *perrval = NumSuccess;
  unsigned char sign = peek(ps);
  if (sign == '+' || sign == '-') ++*ps;
  long value = lvterm(ps, level, perrval);
  if (*perrval) return value;
  if (sign == '-') {
    if (value == LONG_MIN) {
      *perrval = NumIntegerOverflow;
      return value;
    }
    value = -value;
  }
  for (unsigned char op = peek(ps); op == '+' || op == '-'; op = peek(ps)) {
    ++*ps;
    long term = lvterm(ps, level, perrval);
    if (*perrval) return value;
    bool overflow = op == '+' ? __builtin_add_overflow(value, term, &value)
                              : __builtin_sub_overflow(value, term, &value);
    if (overflow) {
      *perrval = NumIntegerOverflow;
      return value;
    }
  }
  unsigned char c = peek(ps);
  // Only the end of the text, ',', ';' or whitespace may follow a complete sum, so 3 + 4 yields 3
  // with the tail at " + 4"; ')' is accepted only inside parentheses.
  if (c == '\0' || c == ',' || c == ';' || is_space(c)) return value;
  if (c == ')') {
    if (level <= 0) *perrval = NumBadParenthesis;
    return value;
  }
  *perrval = NumScanError;
  return value;
}

// Evaluated directly, with no program. The value computed so far is returned even when *perrval
// reports an error.
long num_str2long(const char *str, const char **tail, int *perrval) {
  int err = NumSuccess;
  const char *s = skip_space(str ? str : "");
  long value = lvexpression(&s, 0, &err);
  if (tail) *tail = s;
  if (perrval) *perrval = err;
  return value;
}
