// Expression language of the numerics library: expressions with units and
// physical constants are compiled into named programs for a small stack
// machine over doubles, run with variable values, and numbers are formatted
// back into text that the language reads again.
//
// The module owns the process-wide program registry, the table of constants
// and units and its debug level. Every routine reports through an error
// value (`int *perrval`, enum NumErrorValue); none throws. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdio>

#include "gamma.h"

static_assert(sizeof(long) == 8, "long is 64-bit on every supported platform");

// ---------------------------------------------------------------------------
// Error values (texts: num_errval2str)
// ---------------------------------------------------------------------------
enum NumErrorValue {
  NumSuccess = 0,
  NumMemoryAllocationError = 1,
  NumScanError = 2,
  NumCommaExpected = 3,
  NumBadParenthesis = 4,
  NumNoFloatNumber = 5,
  NumNoFloatFunction = 6,
  NumDomainError = 7,
  NumNoIntegerNumber = 8,
  NumIntegerOverflow = 9,
  NumDivByZero = 10,
  NumWriteError = 11,
  NumNoVariable = 12,
  NumVariableError = 13,
  NumProgramError = 14,
  NumNoInstruction = 15,
  NumNoAccumulator = 16,
  NumBadUnit = 17
};

// ---------------------------------------------------------------------------
// Instruction set of the stack machine. a is the operand pushed first, b the
// second, c the third, x the single operand; true is 1.0, false 0.0.
// ---------------------------------------------------------------------------
enum NumCommand {
  InValidNumCommand = 0,
  PUSHVAL = 1,    // push the instruction's Value
  PUSHADDR = 2,   // push the current value at Address (a variable)
  NEG = 3,        // -x
  MUL = 4,        // a*b
  NOT = 5,        // x == 0.0
  EQU = 6,        // a == b
  NEQ = 7,        // a != b
  LE = 8,         // a <= b
  LT = 9,         // a < b
  GE = 10,        // a >= b
  GT = 11,        // a > b
  AND = 12,       // a and b true
  OR = 13,        // a or b true
  IF = 14,        // a ? b : c
  DIV = 15,       // a/b, NumDivByZero for b == 0
  FLOORDIV = 16,  // floor(a/b)
  REST = 17,      // a - floor(a/b)*b
  ADD = 18,
  SUB = 19,
  RAD = 20,  // degrees to radians
  DEG = 21,  // radians to degrees
  PI = 22,   // push pi
  SIN = 23,
  COS = 24,
  TAN = 25,
  ASIN = 26,
  ACOS = 27,
  ATAN = 28,
  ATAN2 = 29,  // atan2(a, b): a ordinate, b abscissa
  SINH = 30,
  COSH = 31,
  TANH = 32,
  FLOOR = 33,
  CEIL = 34,
  FABS = 35,
  EXP = 36,
  LOG = 37,
  LOG10 = 38,
  POW = 39,
  SQRT = 40,
  ROUND = 41,  // floor(x + 0.5)
  GAMMA = 42,
  FMIN = 43,
  FMAX = 44,
  DEGC2K = 45,
  K2DEGC = 46,
  DEGF2K = 47,
  K2DEGF = 48,
  DEGK2K = 49,
  K2DEGK = 50,
  DEGF2DEGC = 51,
  DEGC2DEGF = 52,
  EndNumCommand = 53
};

// Names of the commands, index = command, a null entry after index 52.
extern const char *const NumCommandStrings[EndNumCommand + 1];

// ---------------------------------------------------------------------------
// Program records. All lists are linked both ways and owned by the program;
// every name is a private copy.
// ---------------------------------------------------------------------------
typedef struct Num_Var {
  char *Key;     // variable name without the leading underscore
  double Value;  // initial value, then the argument of the last run
  int Used;      // references emitted by the compiler
  struct Num_Var *Previous, *Next;
} NumVar;

typedef struct Num_Accu {
  long Number;  // 1-based depth of the cell
  double Value;
  struct Num_Accu *Previous, *Next;
} NumAccu;

typedef struct Num_Instr {
  int Command;      // NumCommand
  int Nargs;        // stack values consumed
  double Value;     // constant of PUSHVAL
  double *Address;  // PUSHADDR: Value field of the variable
  struct Num_Instr *Previous, *Next;
} NumInstr;

struct NumRunCache;  // flat form of InstructionList used by num_runprog (internal)

typedef struct Num_Prog {
  char *Name;
  NumVar *VariableList;         // declaration order
  NumAccu *AccumulatorList;     // stack storage, only grows
  NumAccu *CurrentAccumulator;  // top cell, null when the stack is empty
  NumInstr *InstructionList;    // source, after compilation the compiled program
  NumInstr *CompiledList;       // filled only while compiling
  struct Num_Prog *Previous, *Next;  // registry links
  struct NumRunCache *RunCache;      // internal, rebuilt whenever InstructionList changes
  // Internal: last instruction of InstructionList and of CompiledList, so that
  // appending takes constant time however long the program is.
  struct Num_Instr *InstructionTail, *CompiledTail;
} NumProg;

// ---------------------------------------------------------------------------
// Registry: one process-wide list of programs in descending byte order of
// Name, at most one program per name.
// ---------------------------------------------------------------------------

// Sets *pprogram to the registered program named exactly Name, or null.
// Returns 0 (also when nothing is found), -1 only for a null Name.
int numprog_search(const char *Name, NumProg **pprogram);
// The same search; *perrval is NumProgramError only for a null name.
NumProg *num_searchprog(const char *name, int *perrval);
// Returns in *pprogram the registered program of that name, creating an empty
// one when there is none. -1 for a null name or when memory runs out.
int numprog_insert(const char *Name, NumProg **pprogram);
// Releases a registered program of that name, then inserts a fresh empty one.
// Null on failure. Pointers to the replaced program become invalid.
NumProg *numprog_new(const char *Name);
// Unlinks and releases a registered program. 0 on success and for null, -1
// when the pointer is not a registered program (it is never dereferenced then).
int numprog_free(NumProg *program);
// numprog_free; *perrval (when given) NumProgramError on failure, else NumSuccess.
int num_rmprog(NumProg *program, int *perrval);
// Releases the program of that name (unknown names count as success), or all
// programs for a null Name; -1 when a release fails.
int numprog_remove(const char *Name);
// Appends a variable (Value = InitValue, Used = 0). -1 for a null, empty or
// invalid key, for a key the program already has (*pvariable = the existing
// one) and for a null program; -1 when memory runs out.
int numprog_append_variable(NumProg *program, const char *Key, double InitValue,
                            NumVar **pvariable);
// 0 when the name is empty or a letter followed by letters and digits ("C"
// locale); -1 otherwise and for null.
int numprog_checkvar(const char *string);
// Appends an instruction to InstructionList (mode 0) or CompiledList (mode 1).
// -1 for another mode, a null program or when memory runs out.
int numprog_append_instruction(NumProg *program, int mode, int Command, int Nargs, double Value,
                               double *Address, NumInstr **pinstruction);
// Pushes Value (reusing or appending a cell); the new top, null for a null
// program or when memory runs out.
NumAccu *numprog_up_accumulator(NumProg *program, double Value);
// Pops; the new top, null when the stack became (or was) empty.
NumAccu *numprog_down_accumulator(NumProg *program);
// Release one list and leave it empty; 0 (-1 for a mode other than 0 or 1).
int numprog_free_variable_list(NumProg *program);
int numprog_free_accumulator_list(NumProg *program);
int numprog_free_instruction_list(NumProg *program, int mode);
// Newly malloc'ed copy of s (release with free), null for null.
char *num_newstr(const char *s);
char *numprog_newstr(const char *s);

// ---------------------------------------------------------------------------
// Execution
// ---------------------------------------------------------------------------

// Executes one instruction on the program's stack. -1 with NumProgramError
// (null program), NumNoInstruction (null or invalid instruction) or
// NumNoAccumulator (too few operands, no cell for a push); else 0 with
// NumSuccess, NumDomainError or NumDivByZero.
int dpprogram_step(NumProg *program, NumInstr *instruction, int *perrval);
// Empties the stack and executes InstructionList up to the first error.
// NumProgramError for null, NumNoInstruction for an empty list. Returns 0 on
// success, -1 on error.
int dpprogram_run(NumProg *program, int *perrval);
// Folds one constant segment starting at firstinstruction into CompiledList;
// returns the instruction copied last, null at the end of the list.
NumInstr *dpprogram_optimize(NumProg *program, NumInstr *firstinstruction, int *perrval);
// Constant folding of InstructionList; the result replaces InstructionList.
// Returns 0 on success, -1 on error.
int dpprogram_compile(NumProg *program, int *perrval);
// Runs a compiled program with one double argument per declared variable in
// declaration order. The value on top of the stack, 0.0 on error.
double num_runprog(NumProg *program, int *perrval, ...);
// num_runprog with the variable values in an array: values[i] goes to the
// i-th variable; variables beyond nvalues keep their value.
double num_runprog_array(NumProg *program, const double *values, long nvalues, int *perrval);
// Runs program once per row i < nrows, the k-th variable taking
// columns[k][i] (k < ncolumns; later variables keep their value), as
// num_runprog_array would row by row but over blocks of rows at a time:
// results[i] and (when errs is given) errs[i] get each row's value and error
// value, bit for bit those of num_runprog_array, and the program is left as
// after the run of the last row. Returns the number of failed rows, *perrval
// the error value of the first (NumSuccess when none); -1 with
// NumProgramError for a null program, negative counts or missing arrays,
// NumMemoryAllocationError when memory runs out.
long num_runprog_rows(NumProg *program, long nrows, const double *const *columns, long ncolumns,
                      double *results, int *errs, int *perrval);
// Used count of the n-th variable (1-based, n <= 1 the first); NumNoVariable
// and 0 beyond the declared variables, NumProgramError and 0 for null.
int num_chkvar(NumProg *program, int n, int *perrval);

// ---------------------------------------------------------------------------
// Bookkeeping (0 for a null program)
// ---------------------------------------------------------------------------
long num_prog_variables(NumProg *program);
size_t num_prog_variable_size(NumProg *program);
long num_prog_accumulators(NumProg *program);
size_t num_prog_accumulator_size(NumProg *program);
// mode 0 InstructionList, 1 CompiledList, 2 CompiledList when not empty else
// InstructionList; 0 for another mode.
long num_prog_instructions(NumProg *program, int mode);
size_t num_prog_instruction_size(NumProg *program, int mode);
size_t num_prog_size(NumProg *program);
size_t num_prog_size_all(void);
// Name of a command; "Invalid" outside 0..52.
const char *numprog_cmd2str(int numprog_cmd);

// ---------------------------------------------------------------------------
// Debug
// ---------------------------------------------------------------------------

// Sets the module's debug level: >0 traces constant lookups and keeps
// constant texts, >1 prints the constant table when filled, >2 dumps every
// compiled, evaluated or run program.
void numio_debug(int debug);
// Dumps of programs (a development aid). A null program in
// num_prog_print_list dumps every registered program. Level <= 0 prints
// nothing. Return 0, -1 for an invalid mode.
int num_prog_print_list(FILE *out, NumProg *program, int level, int verbose);
int num_prog_print_variable_list(FILE *out, NumProg *program, int level, int verbose);
int num_prog_print_accumulator_list(FILE *out, NumProg *program, int level, int verbose);
int num_prog_print_instruction_list(FILE *out, NumProg *program, int mode, int level,
                                    int verbose);
// One instruction as text; writes nothing and returns null when buflen < 50.
char *numprog_ins2str(char *buffer, size_t buflen, NumInstr *ins);
// Writes n blanks; nothing for n <= 0.
void print_spaces(FILE *out, int n);

// ---------------------------------------------------------------------------
// Expression compiler
// ---------------------------------------------------------------------------

// Most deeply nested parentheses, function arguments and casts accepted;
// deeper nesting gives NumBadParenthesis.
constexpr int NumMaxLevel = 256;

// Compiles str with nvar variable names (const char *, without underscore)
// into a program registered under name (replacing one of that name). *tail
// (when given) receives where parsing stopped. Null on error.
NumProg *num_str2prog(const char *name, const char *str, const char **tail, int *perrval,
                      int nvar, ...);
// Evaluates str once; 0.0 on error. *tail as above.
double num_str2double(const char *str, const char **tail, int *perrval);

// Recursive-descent levels of the floating-point grammar, loosest first.
void dpcondition(NumProg *program, const char **ps, int level, int *perrval);
void dplogicsum(NumProg *program, const char **ps, int level, int *perrval);
void dplogicproduct(NumProg *program, const char **ps, int level, int *perrval);
void dpequality(NumProg *program, const char **ps, int level, int *perrval);
void dpcomparison(NumProg *program, const char **ps, int level, int *perrval);
void dpexpression(NumProg *program, const char **ps, int level, int *perrval);
void dpterm(NumProg *program, const char **ps, int level, int *perrval);
void dpfactor0(NumProg *program, const char **ps, int level, int *perrval);
void dpfactor1(NumProg *program, const char **ps, int level, int *perrval);
void dpfactor2(NumProg *program, const char **ps, int level, int *perrval);
void dpfunction(NumProg *program, const char **ps, int level, int *perrval);
void dpvariable(NumProg *program, const char **ps, int *perrval);
void dpconstant(NumProg *program, const char **ps, int *perrval);

// 1 when s, not starting with a digit, is letters and digits followed by '('.
int isfunction(const char *s);
// 1 when s starts with '_'.
int isvariable(const char *s);
// mode 0: the variable named Key; else the first declared variable whose name
// is a prefix of Key. 0 when found, -1 otherwise.
int numprog_search_variable(NumProg *program, const char *Key, NumVar **pvariable, int mode);

// Evaluates an integer expression; meaningless value on error.
long num_str2long(const char *str, const char **tail, int *perrval);
// Levels of the integer grammar; lvfactor is also the factor after "(double)".
long lvexpression(const char **ps, int level, int *perrval);
long lvterm(const char **ps, int level, int *perrval);
long lvfactor(const char **ps, int level, int *perrval);
// Case-insensitive comparison of at most n characters, in byte order.
int num_strncasecmp(const char *s1, const char *s2, size_t n);

// ---------------------------------------------------------------------------
// Constants and units: one process-wide table in descending byte order of
// Key, filled on first lookup.
// ---------------------------------------------------------------------------
typedef struct Double_Constant {
  char *Key;       // name as written in expressions, case-sensitive
  double Value;    // value in SI base units
  char *Quantity;  // description, kept only at debug level > 0
  char *Unit;      // SI unit text, kept only at debug level > 0
  struct Double_Constant *Previous, *Next;
} DPConstant;

// mode 0: the entry with key Key; else the first entry (descending order)
// whose key is a prefix of Key, which is the longest such key. Fills the
// table on first use. 0 when found, -1 otherwise (also when filling fails).
int dpconstant_search(const char *Key, DPConstant **pdpconstant, int mode);
// Inserts or replaces an entry. 0, -1 when memory runs out.
int dpconstant_insert(const char *Quantity, const char *Unit, const char *Key, double Value,
                      DPConstant **pdpconstant);
// Insert a unit (power 1, 2 or 3) with its 19 SI-prefixed forms. -1 when an
// insertion fails or the base name is too long, else 0.
int dpconstant_insert_unit(const char *Quantity, const char *Unit, const char *Baseunit,
                           double Basevalue);
int dpconstant_insert_unit2(const char *Quantity, const char *Unit, const char *Baseunit,
                            double Basevalue);
int dpconstant_insert_unit3(const char *Quantity, const char *Unit, const char *Baseunit,
                            double Basevalue);
// Fills the table. 0, -1 when an insertion fails (the table is then emptied
// again and the next lookup retries).
int dpconstant_init(void);
// Writes the table (debug aid); nothing for level <= 0. Returns 0.
int dpconstant_print(FILE *out, int level, int verbose);
// Releases the table; the next lookup fills it again. Returns 0.
int dpconstant_free(void);

// ---------------------------------------------------------------------------
// Number formatting and error texts
// ---------------------------------------------------------------------------

// value with |ndigits| (at most 80) significant digits in the %lg style, "%lg"
// for 0. buffer must hold 90 characters. Returns buffer, null on failure.
char *double2s(char *buffer, double value, int ndigits);
// value as text, in unit when unit is neither null nor empty ("5_mm", or
// "5_(mm+1)" for a unit with an additive part). NumWriteError when the result
// does not fit buflen or buffer is null; the unit's errors, NumBadUnit for a
// unit with a tail, NumDivByZero for a unit of value 0.
char *num_double2str(char *buffer, unsigned long buflen, double value, const char *unit,
                     int ndigits, int *perrval);
// value as a hexadecimal number with fraction ("0xff.80"). NumWriteError when
// the result does not fit, for a null buffer and for infinities and NaN.
char *num_double2hex(char *buffer, unsigned long buflen, double value, int ndigits,
                     int *perrval);
// value with "%ld" / "0x%lx" (two's complement for negative values).
// NumWriteError when it does not fit buflen or buffer is null.
char *num_long2str(char *buffer, unsigned long buflen, long value, int *perrval);
char *num_long2hex(char *buffer, unsigned long buflen, long value, int *perrval);
// The text of an error value, cut to buflen - 1 characters; null (nothing
// written) for a null buffer or buflen 0.
char *num_errval2str(char *buffer, unsigned long buflen, int errval);
// The module's version text.
char *numio_version(void);
// 1 for null, empty or white-space-only text, else 0.
int numprog_is_empty(const char *s);
