// Programs, registry, stack machine, constant folding, fast runs and the
// gamma function of the expression module.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "omxpack/num/numio.h"
#include "omxpack/num/numio_internal.h"

namespace {

// The largest finite double, which gamma and loggamma return at poles.
constexpr double kMaxDouble = 1.7976931348623157e308;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every test starts and ends with an empty registry.
class NumProgTest : public ::testing::Test {
 protected:
  // A null name removes every registered program, as the registry test below shows.
  void SetUp() override { numprog_remove(nullptr); }
  void TearDown() override {
    // One test raises the debug level to 3, so it is reset here before the registry is emptied.
    numio_debug(0);
    numprog_remove(nullptr);
  }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Follows Next from the head of the instruction list, giving the commands in run order.
std::vector<int> commands(const NumProg *program) {
  std::vector<int> out;
  for (const NumInstr *i = program->InstructionList; i; i = i->Next) out.push_back(i->Command);
  return out;
}

std::vector<std::string> registry_names() {
  std::vector<std::string> names;
  // Walking from registry_first by Next gives registry order, which is descending by name.
  for (NumProg *p = numio_internal::registry_first(); p; p = p->Next) names.push_back(p->Name);
  return names;
}

// Values of the cells from the bottom up to the top.
std::vector<double> stack_values(const NumProg *program) {
  // Walks from the bottom cell up to the current top. Cells above the top, which stay allocated
  // from deeper earlier steps, are left out, and without a top the result is empty.
  std::vector<double> values;
  const NumAccu *top = program->CurrentAccumulator;
  if (!top) return values;
  for (const NumAccu *a = program->AccumulatorList; a; a = a->Next) {
    values.push_back(a->Value);
    if (a == top) break;
  }
  return values;
}

// Text written by f into a temporary file.
template <typename F>
std::string captured(F f) {
  // The callback writes to a temporary file, which is flushed and rewound and then read back in
  // 4096-byte chunks.
  FILE *out = std::tmpfile();
  f(out);
  std::fflush(out);
  std::rewind(out);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
  std::fclose(out);
  return text;
}

// ---------------------------------------------------------------------------
// Instruction semantics
// ---------------------------------------------------------------------------

struct StepCase {
  // The value is compared with ==, so the cases hold no NaN expectations; a failing case expects
  // 0.
  const char *text;  // evaluated with num_str2double (run as emitted)
  double value;
  int err;
};

// Checks the stated rules one by one. Floored remainder: (-7)%2 is -7 - 2*floor(-3.5) = 1, and
// 7%(-2) is 7 - (-2)*(-4) = -1. Unary minus binds looser than //, so -7//2 is -(7//2) = -3 while
// (-7)//2 is -4. Halves round upward: -2.5 goes to -2 and 2.5 to 3. NaN counts as true, so !NaN is
// 0 and NaN?2:3 is 2.
TEST_F(NumProgTest, InstructionSemanticsFollowTheTable) {
  const double pi = 3.141592653589793;
  const StepCase cases[] = {
      // power rules
      {"pow(0,0)", 1.0, NumSuccess},
      {"pow(inf*10-inf*10,0)", 1.0, NumSuccess},  // NaN to the power 0
      {"pow(2,-2)", 0.25, NumSuccess},
      {"pow(-2,3)", -8.0, NumSuccess},
      {"pow(-2,-1)", -0.5, NumSuccess},
      {"pow(0,2)", 0.0, NumSuccess},
      {"pow(-8,1/3)", 0.0, NumDomainError},
      {"pow(0,-1)", 0.0, NumDomainError},
      // floored division and remainder
      {"(-7)%2", 1.0, NumSuccess},
      {"7%(-2)", -1.0, NumSuccess},
      {"(-7)//2", -4.0, NumSuccess},
      {"-7//2", -3.0, NumSuccess},
      {"7%0", 0.0, NumDivByZero},
      {"7//0", 0.0, NumDivByZero},
      {"1/0", 0.0, NumDivByZero},
      {"round(-2.5)", -2.0, NumSuccess},
      {"round(2.5)", 3.0, NumSuccess},
      // domains
      {"log(0)", 0.0, NumDomainError},
      {"log10(-1)", 0.0, NumDomainError},
      {"sqrt(-1)", 0.0, NumDomainError},
      {"asin(2)", 0.0, NumDomainError},
      {"acos(inf*10-inf*10)", 0.0, NumDomainError},
      {"sqrt(inf*10-inf*10)", 0.0, NumDomainError},
      // comparisons and logic; NaN counts as true
      {"!0", 1.0, NumSuccess},
      {"!(inf*10-inf*10)", 0.0, NumSuccess},
      {"(inf*10-inf*10)==(inf*10-inf*10)", 0.0, NumSuccess},
      {"(inf*10-inf*10)!=1", 1.0, NumSuccess},
      {"(inf*10-inf*10)?2:3", 2.0, NumSuccess},
      {"(inf*10-inf*10)&&1", 1.0, NumSuccess},
      {"0||0", 0.0, NumSuccess},
      {"2<=2", 1.0, NumSuccess},
      {"2<2", 0.0, NumSuccess},
      {"2>=3", 0.0, NumSuccess},
      {"3>2", 1.0, NumSuccess},
      // functions
      {"rad(180)", 180 * 0.017453292519943295, NumSuccess},
      {"deg(1)", 57.29577951308232, NumSuccess},
      {"atan2(1,0)", std::atan2(1.0, 0.0), NumSuccess},
      {"atan2(0,-1)", pi, NumSuccess},
      {"sin(1)", std::sin(1.0), NumSuccess},
      {"cos(1)", std::cos(1.0), NumSuccess},
      {"tan(1)", std::tan(1.0), NumSuccess},
      {"asin(1)", std::asin(1.0), NumSuccess},
      {"acos(0.5)", std::acos(0.5), NumSuccess},
      {"atan(1)", std::atan(1.0), NumSuccess},
      {"sinh(1)", std::sinh(1.0), NumSuccess},
      {"cosh(1)", std::cosh(1.0), NumSuccess},
      {"tanh(1)", std::tanh(1.0), NumSuccess},
      {"floor(-1.5)", -2.0, NumSuccess},
      {"ceil(-1.5)", -1.0, NumSuccess},
      {"abs(-3)", 3.0, NumSuccess},
      {"exp(1)", std::exp(1.0), NumSuccess},
      {"log(10)", std::log(10.0), NumSuccess},
      {"log10(1000)", 3.0, NumSuccess},
      {"sqrt(2)", std::sqrt(2.0), NumSuccess},
      {"min(2,3)", 2.0, NumSuccess},
      {"max(2,3)", 3.0, NumSuccess},
      // temperatures (values from python3)
      {"degC2K(0)", 273.15, NumSuccess},
      {"K2degC(273.15)", 0.0, NumSuccess},
      {"degF2K(32)", 273.15, NumSuccess},
      {"K2degF(273.15)", 32.0, NumSuccess},
      {"degK2K(5)", 5.0, NumSuccess},
      {"K2degK(5)", 5.0, NumSuccess},
      {"degF2degC(212)", 100.0, NumSuccess},
      {"degC2degF(100)", 212.0, NumSuccess},
  };
  for (const auto &c : cases) {
    // Starting at -1 means every case must write err, including on success.
    int err = -1;
    double v = num_str2double(c.text, nullptr, &err);
    EXPECT_EQ(err, c.err) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST_F(NumProgTest, LanguageGammaIsTheGammaFunction) {
  int err = -1;
  // The C library's gamma would give ln 24 here.
  EXPECT_EQ(num_str2double("gamma(5)", nullptr, &err), 24.0);
  EXPECT_EQ(err, NumSuccess);
  EXPECT_NEAR(num_str2double("gamma(0.5)", nullptr, &err), std::sqrt(M_PI), 1e-7);
  // Poles return the largest double; err is not checked here.
  EXPECT_EQ(num_str2double("gamma(0)", nullptr, &err), kMaxDouble);
  EXPECT_EQ(num_str2double("gamma(-1)", nullptr, &err), kMaxDouble);
}

TEST_F(NumProgTest, StepReportsBadProgramsInstructionsAndStacks) {
  // Step errors are checked in this order: a null program gives NumProgramError before the
  // instruction is looked at, and then a null, invalid or end-marker command, or a PUSHADDR with
  // no address, gives NumNoInstruction.
  NumProg *program = numprog_new("step");
  ASSERT_NE(program, nullptr);
  int err = -1;
  NumInstr add{ADD, 2, 0.0, nullptr, nullptr, nullptr};
  NumInstr invalid{InValidNumCommand, 0, 0.0, nullptr, nullptr, nullptr};
  NumInstr beyond{EndNumCommand, 0, 0.0, nullptr, nullptr, nullptr};
  NumInstr noaddress{PUSHADDR, 0, 0.0, nullptr, nullptr, nullptr};
  NumInstr push{PUSHVAL, 0, 4.0, nullptr, nullptr, nullptr};
  NumInstr sqrt_{SQRT, 1, 0.0, nullptr, nullptr, nullptr};

  EXPECT_EQ(dpprogram_step(nullptr, &push, &err), -1);
  EXPECT_EQ(err, NumProgramError);
  EXPECT_EQ(dpprogram_step(program, nullptr, &err), -1);
  EXPECT_EQ(err, NumNoInstruction);
  EXPECT_EQ(dpprogram_step(program, &invalid, &err), -1);
  EXPECT_EQ(err, NumNoInstruction);
  EXPECT_EQ(dpprogram_step(program, &beyond, &err), -1);
  EXPECT_EQ(err, NumNoInstruction);
  EXPECT_EQ(dpprogram_step(program, &noaddress, &err), -1);
  EXPECT_EQ(err, NumNoInstruction);
  // ADD on an empty stack fails with NumNoAccumulator.
  EXPECT_EQ(dpprogram_step(program, &add, &err), -1);
  EXPECT_EQ(err, NumNoAccumulator);

  EXPECT_EQ(dpprogram_step(program, &push, &err), 0);
  EXPECT_EQ(err, NumSuccess);
  // The single pushed 4 is not enough for ADD, which fails and leaves the stack as it was, so the
  // SQRT that follows still finds the 4.
  EXPECT_EQ(dpprogram_step(program, &add, &err), -1);  // one operand only
  EXPECT_EQ(err, NumNoAccumulator);
  // SQRT replaces the top cell, so there is still one cell, holding 2.
  EXPECT_EQ(dpprogram_step(program, &sqrt_, &err), 0);
  EXPECT_EQ(err, NumSuccess);
  ASSERT_NE(program->CurrentAccumulator, nullptr);
  EXPECT_EQ(program->CurrentAccumulator->Value, 2.0);
  EXPECT_EQ(program->CurrentAccumulator->Number, 1);
}

TEST_F(NumProgTest, RunReportsNullAndEmptyPrograms) {
  int err = -1;
  // A null program gives NumProgramError and an empty one NumNoInstruction, for running, compiling
  // and optimizing alike. Optimizing signals failure with nullptr.
  EXPECT_EQ(dpprogram_run(nullptr, &err), -1);
  EXPECT_EQ(err, NumProgramError);
  NumProg *program = numprog_new("empty");
  EXPECT_EQ(dpprogram_run(program, &err), -1);
  EXPECT_EQ(err, NumNoInstruction);
  EXPECT_EQ(dpprogram_compile(program, &err), -1);
  EXPECT_EQ(err, NumNoInstruction);
  EXPECT_EQ(dpprogram_compile(nullptr, &err), -1);
  EXPECT_EQ(err, NumProgramError);
  EXPECT_EQ(dpprogram_optimize(program, nullptr, &err), nullptr);
  EXPECT_EQ(err, NumNoInstruction);
  EXPECT_EQ(dpprogram_optimize(nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, NumProgramError);
}

// Pushing numbers cells from 1. Popping returns the new top, or nullptr below the bottom. A popped
// cell stays allocated and the next push reuses it, so the cell count stays 2 throughout.
TEST_F(NumProgTest, AccumulatorCellsAreReused) {
  NumProg *program = numprog_new("cells");
  EXPECT_EQ(numprog_up_accumulator(nullptr, 1.0), nullptr);
  NumAccu *one = numprog_up_accumulator(program, 1.0);
  NumAccu *two = numprog_up_accumulator(program, 2.0);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(one->Number, 1);
  EXPECT_EQ(two->Number, 2);
  EXPECT_EQ(numprog_down_accumulator(program), one);
  EXPECT_EQ(numprog_up_accumulator(program, 3.0), two);  // reused
  EXPECT_EQ(two->Value, 3.0);
  EXPECT_EQ(num_prog_accumulators(program), 2);
  EXPECT_EQ(numprog_down_accumulator(program), one);
  EXPECT_EQ(numprog_down_accumulator(program), nullptr);
  // Popping an empty stack again still gives nullptr and frees nothing.
  EXPECT_EQ(numprog_down_accumulator(program), nullptr);
  EXPECT_EQ(num_prog_accumulators(program), 2);
}

// ---------------------------------------------------------------------------
// Compilation (constant folding)
// ---------------------------------------------------------------------------

TEST_F(NumProgTest, FoldsConstantSegments) {
  struct Case {
    const char *text;
    std::vector<int> code;
    // The PUSHVAL constants in list order, after folding.
    std::vector<double> constants;  // values of the PUSHVALs in order
  };
  // Constant runs collapse into one PUSHVAL: "_x*(2+3)" becomes x, 5, MUL, and "_x?1+1:2*2" keeps
  // IF with both branches folded. "-_x" stays as it is because its operand is not constant.
  const Case cases[] = {
      {"_x*(2+3)", {PUSHADDR, PUSHVAL, MUL}, {5.0}},
      {"2*3+_x", {PUSHVAL, PUSHADDR, ADD}, {6.0}},
      {"2*3", {PUSHVAL}, {6.0}},
      {"_x*2.5+sqrt(_x)", {PUSHADDR, PUSHVAL, MUL, PUSHADDR, SQRT, ADD}, {2.5}},
      {"sqrt(4)*_x+pow(2,3)", {PUSHVAL, PUSHADDR, MUL, PUSHVAL, ADD}, {2.0, 8.0}},
      {"_x?1+1:2*2", {PUSHADDR, PUSHVAL, PUSHVAL, IF}, {2.0, 4.0}},
      {"-_x", {PUSHADDR, NEG}, {}},
  };
  for (const auto &c : cases) {
    int err = -1;
    NumProg *program = num_str2prog("fold", c.text, nullptr, &err, 1, "x");
    ASSERT_NE(program, nullptr) << c.text;
    EXPECT_EQ(err, NumSuccess) << c.text;
    EXPECT_EQ(commands(program), c.code) << c.text;
    std::vector<double> constants;
    for (const NumInstr *i = program->InstructionList; i; i = i->Next)
      if (i->Command == PUSHVAL) constants.push_back(i->Value);
    EXPECT_EQ(constants, c.constants) << c.text;
    // Folding rewrites the instruction list in place and leaves the compiled list (selector 1)
    // empty; selector 2 counts the same as selector 0 here.
    EXPECT_EQ(program->CompiledList, nullptr) << c.text;
    EXPECT_EQ(num_prog_instructions(program, 2), num_prog_instructions(program, 0)) << c.text;
    EXPECT_EQ(num_prog_instructions(program, 1), 0) << c.text;
  }
}

// Errors in constant parts surface while folding: num_str2prog returns nullptr with the error set,
// and no program of that name is left in the registry.
TEST_F(NumProgTest, ConstantErrorsFailAtCompilation) {
  const StepCase cases[] = {{"1/0", 0, NumDivByZero},
                            {"_x+sqrt(-1)", 0, NumDomainError},
                            {"_x*log(0)", 0, NumDomainError}};
  for (const auto &c : cases) {
    int err = -1;
    EXPECT_EQ(num_str2prog("bad", c.text, nullptr, &err, 1, "x"), nullptr) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
    EXPECT_EQ(num_searchprog("bad", &err), nullptr) << c.text;  // released
  }
}

// ---------------------------------------------------------------------------
// Running compiled programs
// ---------------------------------------------------------------------------

TEST_F(NumProgTest, RunsWithVariablesInDeclarationOrder) {
  int err = -1;
  // num_runprog takes the values in declaration order (x then y), and num_runprog_array takes them
  // from an array of the given length.
  NumProg *program = num_str2prog("diff", "_x-_y", nullptr, &err, 2, "x", "y");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(num_runprog(program, &err, 5.0, 3.0), 2.0);
  EXPECT_EQ(err, NumSuccess);
  const double values[] = {1.0, 10.0};
  EXPECT_EQ(num_runprog_array(program, values, 2, &err), -9.0);
  EXPECT_EQ(err, NumSuccess);
  EXPECT_EQ(program->VariableList->Value, 1.0);  // the last run's values stay
  EXPECT_EQ(program->VariableList->Next->Value, 10.0);
}

TEST_F(NumProgTest, RunErrorsReturnZero) {
  int err = -1;
  NumProg *div = num_str2prog("div", "_x/_y", nullptr, &err, 2, "x", "y");
  ASSERT_NE(div, nullptr);
  // A failed run returns 0 and sets err; the stack is not cleared.
  EXPECT_EQ(num_runprog(div, &err, 1.0, 0.0), 0.0);
  EXPECT_EQ(err, NumDivByZero);
  // The stack stays as it was at the failing step: x and the zero divisor.
  ASSERT_NE(div->CurrentAccumulator, nullptr);
  EXPECT_EQ(div->CurrentAccumulator->Number, 2);
  EXPECT_EQ(div->CurrentAccumulator->Value, 0.0);
  EXPECT_EQ(div->CurrentAccumulator->Previous->Value, 1.0);
  // The program stays usable.
  EXPECT_EQ(num_runprog(div, &err, 6.0, 3.0), 2.0);
  EXPECT_EQ(err, NumSuccess);
  EXPECT_EQ(div->CurrentAccumulator->Number, 1);
  EXPECT_EQ(div->CurrentAccumulator->Value, 2.0);

  // Both branches of the conditional are evaluated.
  NumProg *cond = num_str2prog("cond", "_x>=0?sqrt(_x):0", nullptr, &err, 1, "x");
  ASSERT_NE(cond, nullptr);
  EXPECT_EQ(num_runprog(cond, &err, 4.0), 2.0);
  EXPECT_EQ(num_runprog(cond, &err, -1.0), 0.0);
  EXPECT_EQ(err, NumDomainError);

  // A null program dumps every registered program to standard error.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(num_runprog(nullptr, &err), 0.0);
  std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, NumProgramError);
  EXPECT_NE(text.find("Program 'div'"), std::string::npos) << text;
  EXPECT_NE(text.find("Program 'cond'"), std::string::npos) << text;
}

// The fast run and a step-by-step run of the uncompiled text agree to the bit
// on every value, cell and error, for each kind of instruction and fused form.
TEST_F(NumProgTest, FastRunAgreesWithStepByStepEvaluation) {
  // Covers every command and fused form with variables and constants on either side, including
  // "_y/(_x-_x)" and "pi()*_x".
  const char *formulas[] = {
      "_x*2.5+sqrt(_x)", "_x-_y", "_x/_y", "_x/2", "_x/0", "2/_x",  "_x+1", "_x-1",
      "_x*_y",           "_x/_y*_x", "_x+_y-_x*_y/_y", "-_x", "abs(_x)", "exp(_x)",
      "log(_x)",         "sqrt(_x)", "sin(_x)+cos(_y)", "pow(_x,_y)", "pow(_x,2)",
      "pow(2,_x)",       "_x%_y", "_x//_y", "_x%3", "_x==_y", "_x!=_y", "_x<_y",
      "_x<=_y",          "_x>_y", "_x>=_y", "_x&&_y", "_x||_y", "!_x", "_x?_y:3",
      "_x?1:_y",         "min(_x,_y)", "max(_x,_y)", "atan2(_x,_y)", "round(_x)",
      "gamma(_x)",       "asin(_x)", "acos(_y)", "log10(_x)", "(_x+1)*(_y-2)/(_x*_y+3)",
      "pi()*_x",         "_x_mm+_y_km", "degF2degC(_x)", "degC2K(_y)", "floor(_x)+ceil(_y)",
      "_x*sqrt(_y)",     "_x+log(_y)", "_y/(_x-_x)", "pow(_x,_y)/_x", "_x?sqrt(_y):_x/_y",
  };
  // Signed zeros, NaN and 1e300 (whose products overflow) test that errors and special values
  // agree.
  const double values[] = {0.0, -0.0, 1.0, -1.0, 2.5, -7.25, 3.0, 1e300, 0.5, kNaN};
  for (const char *f : formulas) {
    int err = -1;
    NumProg *program = num_str2prog("agree", f, nullptr, &err, 2, "x", "y");
    ASSERT_NE(program, nullptr) << f;
    for (double x : values) {
      for (double y : values) {
        int fast_err = -1;
        double fast = num_runprog(program, &fast_err, x, y);
        // The fast run's stack is captured at once, before the next run changes it.
        std::vector<double> fast_stack = stack_values(program);
        // The same text with the values as constants, run as emitted.
        NumProg *slow = numio_internal::new_unregistered_program("slow");
        ASSERT_EQ(numprog_append_variable(slow, "x", x, nullptr), 0);
        ASSERT_EQ(numprog_append_variable(slow, "y", y, nullptr), 0);
        const char *s = f;
        int slow_err = -1;
        dpcondition(slow, &s, 0, &slow_err);
        ASSERT_EQ(slow_err, NumSuccess) << f;
        dpprogram_run(slow, &slow_err);
        // A failed step run is given the value 0, as a failed fast run returns 0.
        double expect = slow_err ? 0.0 : slow->CurrentAccumulator->Value;
        std::vector<double> slow_stack = stack_values(slow);
        // Freed on each pass, because it is not in the registry and SetUp and TearDown would not
        // find it.
        numio_internal::release_program(slow);
        // The cells look the same, also where a run failed.
        ASSERT_EQ(fast_stack.size(), slow_stack.size()) << f << " x=" << x << " y=" << y;
        for (size_t k = 0; k < fast_stack.size(); ++k) {
          EXPECT_TRUE(same_bits(fast_stack[k], slow_stack[k]))
              << f << " x=" << x << " y=" << y << " cell " << k + 1;
        }
        EXPECT_EQ(fast_err, slow_err) << f << " x=" << x << " y=" << y;
        EXPECT_TRUE(same_bits(fast, expect))
            << f << " x=" << x << " y=" << y << " got " << fast << " want " << expect;
      }
    }
  }
}

// The fast run dispatches as the build asks: through its label table where
// the compiler has labels as values, else (and in the switch build of these
// tests) through the portable switch.
TEST(FastRun, DispatchesAsTheBuildAsks) {
#if defined(NUMIO_EXPECT_DISPATCH)
  // A build can name the dispatch it expects; otherwise GCC-compatible compilers are expected to
  // use the label table.
  EXPECT_STREQ(numio_internal::fast_dispatch(), NUMIO_EXPECT_DISPATCH);
#elif defined(__GNUC__)
  EXPECT_STREQ(numio_internal::fast_dispatch(), "label table");
#else
  EXPECT_STREQ(numio_internal::fast_dispatch(), "switch");
#endif
}

TEST_F(NumProgTest, RunsHandBuiltAndChangedPrograms) {
  ::testing::internal::CaptureStderr();  // the failing runs dump the program
  int err = -1;
  NumProg *program = numprog_new("hand");
  // ADD with no operands fails with NumNoAccumulator and returns 0; the run dumps the program,
  // hence the capture above.
  ASSERT_EQ(numprog_append_instruction(program, 0, ADD, 2, 0.0, nullptr, nullptr), 0);
  EXPECT_EQ(num_runprog(program, &err), 0.0);  // not enough operands
  EXPECT_EQ(err, NumNoAccumulator);

  NumProg *sum = numprog_new("sum");
  NumVar *x = nullptr;
  ASSERT_EQ(numprog_append_variable(sum, "x", 0.0, &x), 0);
  // PUSHADDR reads through &x->Value, so the run's argument 2.0, written into x, is what gets
  // pushed: 2 + 1 = 3.
  numprog_append_instruction(sum, 0, PUSHADDR, 0, 0.0, &x->Value, nullptr);
  numprog_append_instruction(sum, 0, PUSHVAL, 0, 1.0, nullptr, nullptr);
  numprog_append_instruction(sum, 0, ADD, 2, 0.0, nullptr, nullptr);
  EXPECT_EQ(num_runprog(sum, &err, 2.0), 3.0);
  EXPECT_EQ(err, NumSuccess);
  // Appending changes what the next run does.
  numprog_append_instruction(sum, 0, PUSHVAL, 0, 10.0, nullptr, nullptr);
  numprog_append_instruction(sum, 0, MUL, 2, 0.0, nullptr, nullptr);
  // The appended instructions extend the same run: (2 + 1) * 10 = 30.
  EXPECT_EQ(num_runprog(sum, &err, 2.0), 30.0);
  // One invalid command fails the whole run with NumNoInstruction, and so does a list left empty
  // after freeing.
  numprog_append_instruction(sum, 0, InValidNumCommand, 0, 0.0, nullptr, nullptr);
  EXPECT_EQ(num_runprog(sum, &err, 2.0), 0.0);
  EXPECT_EQ(err, NumNoInstruction);
  numprog_free_instruction_list(sum, 0);
  EXPECT_EQ(num_runprog(sum, &err, 2.0), 0.0);
  EXPECT_EQ(err, NumNoInstruction);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Program 'sum'"), std::string::npos);
}

TEST_F(NumProgTest, AppendingLinksAtTheEndOfEachListAfterReleaseAndCompilation) {
  int err = -1;
  // "_x+2*3" folds to x, 6, ADD. Appending NEG to list 0 links it after that ADD, so x = 1 gives
  // -(1 + 6) = -7.
  NumProg *program = num_str2prog("links", "_x+2*3", nullptr, &err, 1, "x");
  ASSERT_NE(program, nullptr);
  NumInstr *added = nullptr;
  ASSERT_EQ(numprog_append_instruction(program, 0, NEG, 1, 0.0, nullptr, &added), 0);
  ASSERT_NE(added->Previous, nullptr);
  EXPECT_EQ(added->Previous->Command, ADD);  // the compiled list's last instruction
  EXPECT_EQ(added->Next, nullptr);
  EXPECT_EQ(num_runprog(program, &err, 1.0), -7.0);
  // A released list starts again from its head.
  ASSERT_EQ(numprog_free_instruction_list(program, 0), 0);
  ASSERT_EQ(numprog_append_instruction(program, 0, PUSHVAL, 0, 4.0, nullptr, &added), 0);
  EXPECT_EQ(program->InstructionList, added);
  EXPECT_EQ(added->Previous, nullptr);
  ASSERT_EQ(numprog_append_instruction(program, 0, SQRT, 1, 0.0, nullptr, &added), 0);
  EXPECT_EQ(added->Previous, program->InstructionList);
  EXPECT_EQ(num_runprog(program, &err, 1.0), 2.0);
  // The same for the compiled list.
  ASSERT_EQ(numprog_append_instruction(program, 1, PUSHVAL, 0, 1.0, nullptr, &added), 0);
  EXPECT_EQ(program->CompiledList, added);
  ASSERT_EQ(numprog_free_instruction_list(program, 1), 0);
  ASSERT_EQ(numprog_append_instruction(program, 1, PUSHVAL, 0, 2.0, nullptr, &added), 0);
  EXPECT_EQ(program->CompiledList, added);
  EXPECT_EQ(added->Previous, nullptr);
  EXPECT_EQ(num_prog_instructions(program, 1), 1);
}

TEST_F(NumProgTest, StackCellsAreAllocatedOnceAndKeptAfterRuns) {
  int err = -1;
  // With x = 3: 2*3 = 6, 3 - 6 = -3, 3 * -3 = -9, 3 + -9 = -6. The cell count is fixed after the
  // first build, unchanged by three runs, and each run ends with the top at cell 1.
  NumProg *program = num_str2prog("depth", "_x+(_x*(_x-(2*_x)))", nullptr, &err, 1, "x");
  ASSERT_NE(program, nullptr);
  long cells = num_prog_accumulators(program);
  EXPECT_GE(cells, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(num_runprog(program, &err, 3.0), 3.0 + 3.0 * (3.0 - 6.0));
  EXPECT_EQ(num_prog_accumulators(program), cells);
  EXPECT_EQ(program->CurrentAccumulator->Number, 1);
  EXPECT_EQ(program->CurrentAccumulator->Value, -6.0);
}

TEST_F(NumProgTest, SevereRunErrorsDumpTheProgramToStandardError) {
  NumProg *program = numprog_new("severe");
  // A missing operand counts as severe: the run dumps the program, with instruction names such as
  // ADD, to standard error.
  numprog_append_instruction(program, 0, ADD, 2, 0.0, nullptr, nullptr);
  int err = -1;
  ::testing::internal::CaptureStderr();
  num_runprog(program, &err);
  std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, NumNoAccumulator);
  EXPECT_NE(text.find("Program 'severe'"), std::string::npos) << text;
  EXPECT_NE(text.find("ADD"), std::string::npos) << text;

  // A plain domain error is not dumped; at debug level 3 every run is, to
  // standard output.
  NumProg *root = num_str2prog("root", "sqrt(_x)", nullptr, &err, 1, "x");
  ::testing::internal::CaptureStderr();
  num_runprog(root, &err, -1.0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  numio_debug(3);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(num_runprog(root, &err, 4.0), 2.0);
  text = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("Program 'root'"), std::string::npos) << text;
  EXPECT_NE(text.find("Accumulator #1 ="), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------

TEST_F(NumProgTest, RegistryKeepsDescendingNameOrder) {
  int err = -1;
  // The registry is sorted by descending byte order, so "c", "ba", "b", "a", then "B", because an
  // uppercase letter orders below lowercase ones.
  for (const char *name : {"b", "a", "c", "ba", "B"}) ASSERT_NE(numprog_new(name), nullptr);
  EXPECT_EQ(registry_names(), (std::vector<std::string>{"c", "ba", "b", "a", "B"}));
  NumProg *found = nullptr;
  // Search returns 0 whether or not the name is found, setting found to nullptr when it is absent;
  // only a null name returns -1.
  EXPECT_EQ(numprog_search("ba", &found), 0);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->Name, "ba");
  EXPECT_EQ(numprog_search("bb", &found), 0);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(numprog_search(nullptr, &found), -1);
  EXPECT_EQ(num_searchprog("zz", &err), nullptr);
  EXPECT_EQ(err, NumSuccess);
  EXPECT_EQ(num_searchprog(nullptr, &err), nullptr);
  EXPECT_EQ(err, NumProgramError);

  NumProg *again = nullptr;
  // Inserting a name already present hands back the existing program and returns 0.
  EXPECT_EQ(numprog_insert("a", &again), 0);
  EXPECT_EQ(again, num_searchprog("a", &err));  // the existing one
  EXPECT_EQ(numprog_insert(nullptr, &again), -1);
  EXPECT_EQ(numprog_new(nullptr), nullptr);

  size_t all = 0;
  for (NumProg *p = numio_internal::registry_first(); p; p = p->Next) all += num_prog_size(p);
  // The total size equals the sum over all registered programs, and it drops to 0 once the
  // registry is empty.
  EXPECT_EQ(num_prog_size_all(), all);
  EXPECT_EQ(numprog_remove("b"), 0);
  // Removing an unknown name is not an error.
  EXPECT_EQ(numprog_remove("nothing"), 0);
  EXPECT_EQ(registry_names(), (std::vector<std::string>{"c", "ba", "a", "B"}));
  EXPECT_EQ(numprog_remove(nullptr), 0);
  EXPECT_TRUE(registry_names().empty());
  EXPECT_EQ(num_prog_size_all(), 0u);
}

TEST_F(NumProgTest, ReplacedProgramStaysValidForItsHolder) {
  int err = -1;
  NumProg *first = num_str2prog("value", "_x*2", nullptr, &err, 1, "x");
  // Compiling under a taken name replaces the registry entry. The earlier program is no longer
  // found, but it stays valid for whoever holds the pointer.
  NumProg *second = num_str2prog("value", "_x*3", nullptr, &err, 1, "x");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(num_searchprog("value", &err), second);  // only the new one is found
  EXPECT_EQ(registry_names(), (std::vector<std::string>{"value"}));
  // The holder of the first program still runs and releases it.
  EXPECT_EQ(num_runprog(first, &err, 5.0), 10.0);
  EXPECT_EQ(num_runprog(second, &err, 5.0), 15.0);
  EXPECT_EQ(num_rmprog(first, &err), 0);
  EXPECT_EQ(err, NumSuccess);
  // The pointer is checked against known programs and not dereferenced, so a second release
  // returns -1 with NumProgramError.
  EXPECT_EQ(num_rmprog(first, &err), -1);  // already released: compared, not read
  EXPECT_EQ(err, NumProgramError);
  EXPECT_EQ(num_searchprog("value", &err), second);
  EXPECT_EQ(num_rmprog(second, &err), 0);
  EXPECT_EQ(num_searchprog("value", &err), nullptr);
}

TEST_F(NumProgTest, FreeRefusesUnknownPrograms) {
  // Never registered, so free refuses it with -1; freeing null succeeds with 0.
  NumProg outside{};  // never registered; its fields are never read
  outside.Name = nullptr;
  int err = -1;
  EXPECT_EQ(numprog_free(&outside), -1);
  EXPECT_EQ(num_rmprog(&outside, &err), -1);
  EXPECT_EQ(err, NumProgramError);
  EXPECT_EQ(numprog_free(nullptr), 0);
  EXPECT_EQ(num_rmprog(nullptr, &err), 0);
  EXPECT_EQ(err, NumSuccess);
}

TEST_F(NumProgTest, VariableNamesAreChecked) {
  struct Case {
    const char *name;
    int check;
  };
  // A name passes only if it is empty or starts with a letter followed by letters or digits; a
  // leading digit, an underscore, a space and other characters fail, as does null.
  const Case cases[] = {{"x", 0},   {"abc12", 0}, {"", 0},   {"1a", -1}, {"a_b", -1},
                        {"a b", -1}, {"_a", -1},   {"\xe9", -1}, {nullptr, -1}};
  for (const auto &c : cases)
    EXPECT_EQ(numprog_checkvar(c.name), c.check) << (c.name ? c.name : "(null)");

  NumProg *program = numprog_new("vars");
  NumVar *v = nullptr;
  EXPECT_EQ(numprog_append_variable(program, "x", 1.5, &v), 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Value, 1.5);
  EXPECT_EQ(v->Used, 0);
  NumVar *existing = nullptr;
  // A duplicate is refused, and the existing variable is returned through the out pointer.
  EXPECT_EQ(numprog_append_variable(program, "x", 2.0, &existing), -1);
  EXPECT_EQ(existing, v);
  // An empty name passes numprog_checkvar but is refused here.
  EXPECT_EQ(numprog_append_variable(program, "", 2.0, &existing), -1);  // empty refused
  EXPECT_EQ(numprog_append_variable(program, "1x", 2.0, nullptr), -1);
  EXPECT_EQ(numprog_append_variable(program, nullptr, 2.0, nullptr), -1);
  EXPECT_EQ(numprog_append_variable(nullptr, "y", 2.0, nullptr), -1);  // null program fails
  EXPECT_EQ(numprog_append_instruction(nullptr, 0, PUSHVAL, 0, 1.0, nullptr, nullptr), -1);
  // Only lists 0 and 1 exist: appending to or freeing list 2 fails.
  EXPECT_EQ(numprog_append_instruction(program, 2, PUSHVAL, 0, 1.0, nullptr, nullptr), -1);
  EXPECT_EQ(num_prog_variables(program), 1);
  EXPECT_EQ(numprog_free_instruction_list(program, 2), -1);
}

TEST_F(NumProgTest, CompilerDeclaresAndCountsVariables) {
  struct Case {
    const char *text;
    const char *a;
    const char *b;
    int err;
  };
  // A duplicate, malformed or empty declared name gives NumVariableError, and an undeclared _z
  // gives NumNoVariable; the program is null exactly when there is an error.
  const Case cases[] = {{"_x+_y", "x", "y", NumSuccess}, {"_x", "x", "x", NumVariableError},
                        {"_x", "1a", "y", NumVariableError}, {"_x", "x", "a_b", NumVariableError},
                        {"_x", "x", "", NumVariableError}, {"_z", "x", "y", NumNoVariable}};
  for (const auto &c : cases) {
    int err = -1;
    NumProg *program = num_str2prog("decl", c.text, nullptr, &err, 2, c.a, c.b);
    EXPECT_EQ(err, c.err) << c.text << " " << c.a << " " << c.b;
    EXPECT_EQ(program == nullptr, c.err != NumSuccess) << c.text;
  }

  int err = -1;
  NumProg *program = num_str2prog("used", "_x*_x+_y", nullptr, &err, 3, "x", "y", "z");
  ASSERT_NE(program, nullptr);
  // num_chkvar counts the uses of the nth declared variable, from 1: x twice, y once, z none. Past
  // the last variable it reports NumNoVariable.
  EXPECT_EQ(num_chkvar(program, 1, &err), 2);
  EXPECT_EQ(num_chkvar(program, 0, &err), 2);  // n <= 1 is the first
  EXPECT_EQ(num_chkvar(program, 2, &err), 1);
  EXPECT_EQ(num_chkvar(program, 3, &err), 0);
  EXPECT_EQ(err, NumSuccess);
  EXPECT_EQ(num_chkvar(program, 4, &err), 0);
  EXPECT_EQ(err, NumNoVariable);
  EXPECT_EQ(num_chkvar(nullptr, 1, &err), 0);
  EXPECT_EQ(err, NumProgramError);

}

TEST_F(NumProgTest, PrefixVariableLeavesTheRestAsTail) {
  int err = -1;
  const char *tail = nullptr;
  // _ab with a declared before ab is _a followed by the constant b (barn):
  // the unit product needs '_', so parsing stops at b.
  NumProg *program = num_str2prog("prefix", "_ab", &tail, &err, 2, "a", "ab");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(err, NumSuccess);
  EXPECT_STREQ(tail, "b");
  EXPECT_EQ(num_runprog(program, &err, 7.0, 9.0), 7.0);
  EXPECT_EQ(num_chkvar(program, 1, &err), 1);
  EXPECT_EQ(num_chkvar(program, 2, &err), 0);
}

TEST_F(NumProgTest, BookkeepingCountsRecords) {
  int err = -1;
  NumProg *program = num_str2prog("books", "_x*2.5+sqrt(_y)", nullptr, &err, 2, "x", "y");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(num_prog_variables(program), 2);
  EXPECT_EQ(num_prog_variable_size(program), 2 * sizeof(NumVar));
  long cells = num_prog_accumulators(program);
  EXPECT_EQ(num_prog_accumulator_size(program), static_cast<size_t>(cells) * sizeof(NumAccu));
  // The folded code is PUSHADDR, PUSHVAL, MUL, PUSHADDR, SQRT, ADD: six records, with selectors 2
  // and 3 counting none.
  EXPECT_EQ(num_prog_instructions(program, 0), 6);
  EXPECT_EQ(num_prog_instructions(program, 3), 0);
  EXPECT_EQ(num_prog_instruction_size(program, 0), 6 * sizeof(NumInstr));
  EXPECT_EQ(num_prog_instruction_size(program, 2), 0u);
  // The size is the program record, plus the name including its terminator, plus every variable,
  // cell and instruction record.
  EXPECT_EQ(num_prog_size(program), sizeof(NumProg) + std::strlen("books") + 1 +
                                        2 * sizeof(NumVar) + cells * sizeof(NumAccu) +
                                        6 * sizeof(NumInstr));
  EXPECT_EQ(num_prog_variables(nullptr), 0);
  EXPECT_EQ(num_prog_size(nullptr), 0u);
  EXPECT_EQ(num_prog_instructions(nullptr, 0), 0);
}

TEST_F(NumProgTest, CommandNames) {
  // Zero, negatives and numbers past the table map to "Invalid", and the name table ends with a
  // null entry at EndNumCommand.
  EXPECT_STREQ(numprog_cmd2str(53), "Invalid");
  EXPECT_STREQ(numprog_cmd2str(-1), "Invalid");
  EXPECT_STREQ(numprog_cmd2str(0), "Invalid");
  EXPECT_STREQ(numprog_cmd2str(1), "PUSHVAL");
  EXPECT_STREQ(numprog_cmd2str(16), "FLOORDIV");
  EXPECT_STREQ(numprog_cmd2str(42), "GAMMA");
  EXPECT_STREQ(numprog_cmd2str(52), "DEGC2DEGF");
  EXPECT_EQ(NumCommandStrings[EndNumCommand], nullptr);
}

TEST_F(NumProgTest, DumpsListProgramsAndRespectTheLevel) {
  int err = -1;
  NumProg *program = num_str2prog("dump", "_x*2.5", nullptr, &err, 1, "x");
  num_runprog(program, &err, 2.0);
  // Level 2 prints instructions, cells and variables; level 1 only the name; level 0 nothing. The
  // last argument adds the Previous links.
  std::string text = captured([&](FILE *out) { num_prog_print_list(out, program, 2, 0); });
  EXPECT_NE(text.find("Program 'dump'"), std::string::npos) << text;
  EXPECT_NE(text.find("  PUSHADDR "), std::string::npos) << text;
  EXPECT_NE(text.find("   PUSHVAL        2.5"), std::string::npos) << text;
  EXPECT_NE(text.find("       MUL (2 args)"), std::string::npos) << text;
  EXPECT_NE(text.find("  Accumulator #1 = 5"), std::string::npos) << text;
  EXPECT_NE(text.find("_x = 2"), std::string::npos) << text;
  std::string verbose = captured([&](FILE *out) { num_prog_print_list(out, program, 2, 1); });
  EXPECT_NE(verbose.find("Previous = "), std::string::npos) << verbose;
  EXPECT_EQ(captured([&](FILE *out) { num_prog_print_list(out, program, 0, 1); }), "");
  // Level 1 prints the name only.
  EXPECT_EQ(captured([&](FILE *out) { num_prog_print_list(out, program, 1, 0); }),
            "Program 'dump'\n");
  numprog_new("other");
  // With a null program, every registered program is listed in registry order, so "other" comes
  // before "dump".
  std::string all = captured([&](FILE *out) { num_prog_print_list(out, nullptr, 1, 0); });
  EXPECT_EQ(all, "Program 'other'\nProgram 'dump'\n");
  EXPECT_EQ(num_prog_print_instruction_list(stdout, program, 2, 1, 0), -1);

  char small[49];
  NumInstr push{PUSHVAL, 0, 1.0, nullptr, nullptr, nullptr};
  // The instruction text needs a 50-byte buffer, so 49 bytes gives nullptr.
  EXPECT_EQ(numprog_ins2str(small, sizeof small, &push), nullptr);
  char line[50];
  EXPECT_STREQ(numprog_ins2str(line, sizeof line, &push), "   PUSHVAL          1");
  EXPECT_EQ(captured([](FILE *out) { print_spaces(out, 3); }), "   ");
  // A negative count writes nothing.
  EXPECT_EQ(captured([](FILE *out) { print_spaces(out, -2); }), "");
}

TEST_F(NumProgTest, NewStringCopies) {
  // Copies are allocated with malloc-compatible memory and released with free; a null source gives
  // null.
  char *copy = num_newstr("abc");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  std::free(copy);
  copy = numprog_newstr("");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "");
  std::free(copy);
  EXPECT_EQ(num_newstr(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Gamma function
// ---------------------------------------------------------------------------

// The recurrence as written, with a cap on the steps: the reference for every
// argument on which it ends.
bool reference_gamma(double X, double *result, long cap) {
  // H collects the factors. Below 2 the loop divides by X and steps up; from 3 up to 20 it steps
  // down and multiplies; at 20 and above it switches to exp of the log-gamma; between 2 and 3 a
  // polynomial in X - 2 finishes. For X = 5: H becomes 4 with X = 4, then 12 with X = 3, then 24
  // with X = 2, which ends the loop.
  double H = 1.0;
  for (long n = 0; std::fabs(X - 2.0) >= 1e-6; ++n) {
    // Returns false once the cap is passed, so arguments needing too many steps are not used as
    // references.
    if (n > cap) return false;
    // Arguments within 1e-30 of zero count as poles.
    if (std::fabs(X) < 1e-30) {
      *result = kMaxDouble;
      return true;
    }
    if (X < 2.0) {
      H = H / X;
      X = X + 1.0;
    } else if (X >= 20.0) {
      *result = std::exp(numio::_loggamma(X));
      return true;
    } else if (X >= 3.0) {
      X = X - 1.0;
      H = H * X;
    } else {
      double f = X - 2.0;
      *result = H * (((((((0.0016063118 * f + 0.0051589951) * f + 0.00445114) * f +
                          0.0721101567) * f + 0.0821117404) * f + 0.4117741955) * f +
                       0.4227874605) * f + 0.9999999758);
      return true;
    }
  }
  *result = H;
  return true;
}

bool same_double(double a, double b) {
  // Unlike same_bits, any two NaNs match whatever their payload bits.
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

TEST(Gamma, KnownValues) {
  EXPECT_EQ(numio::gamma(5.0), 24.0);
  EXPECT_EQ(numio::gamma(2.0), 1.0);
  EXPECT_EQ(numio::gamma(1.0), 1.0);
  EXPECT_NEAR(numio::gamma(0.5), std::sqrt(M_PI), 1e-7);
  // The value is checked as a ratio because gamma(25) is taken from the log-gamma branch.
  EXPECT_NEAR(numio::gamma(25.0) / 620448401733239439360000.0, 1.0, 1e-13);  // 24!, Stirling
  EXPECT_NEAR(numio::gamma(-0.5), -2.0 * std::sqrt(M_PI), 1e-6);
  EXPECT_NEAR(numio::loggamma(5.0), std::log(24.0), 1e-7);
  EXPECT_NEAR(numio::loggamma(30.0), std::lgamma(30.0), 1e-10);
  EXPECT_EQ(numio::_loggamma(2.0), 1.0);
  EXPECT_EQ(numio::loggamma(-1.0), kMaxDouble);
  EXPECT_EQ(numio::loggamma(0.0), kMaxDouble);
}

TEST(Gamma, PolesGiveTheLargestDouble) {
  // Zero, negative integers up to 2^52 and 2^53 in magnitude, which are the huge doubles where
  // every value is an integer, and arguments within 1e-30 of zero.
  const double poles[] = {0.0, -0.0, -1.0, -2.0, -170.0, -1e6, -4503599627370496.0,
                          -9007199254740992.0, -1e300, -kMaxDouble, 1e-31, -1e-31};
  for (double x : poles) EXPECT_EQ(numio::gamma(x), kMaxDouble) << x;
}

TEST(Gamma, NaNAndMinusInfinityHaveNoValue) {
  EXPECT_TRUE(std::isnan(numio::gamma(kNaN)));
  EXPECT_TRUE(std::isnan(numio::gamma(-std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(numio::loggamma(kNaN)));
}

TEST(Gamma, ResultsEqualTheRecurrenceWhereverItEnds) {
  // Covers each branch, the boundaries at 2, 3 and 20, overflow past 171, and negatives needing up
  // to about ten million upward steps, within the cap of 20000000.
  const double xs[] = {0.3,     1.5,     2.0000001, 2.5,        2.9999,   3.0,       7.3,
                       19.9,    20.0,    25.0,      170.3,      171.7,    1e6,       1e308,
                       -0.5,    -1.5,    -3.25,     -100.5,     -170.5,   -171.5,    -180.25,
                       -1000.5, -1234.75, -99999.5, -1000000.5, -1e7 + 0.25, -9999999.875};
  for (double x : xs) {
    double expect = 0.0;
    ASSERT_TRUE(reference_gamma(x, &expect, 20000000)) << x;
    EXPECT_TRUE(same_double(numio::gamma(x), expect))
        << x << ": " << numio::gamma(x) << " vs " << expect;
  }
}

TEST(Gamma, FinishesQuicklyForHugeNegativeArguments) {
  // The plain recurrence would need about 10^15 steps here; the whole block must finish within one
  // second.
  auto t0 = std::chrono::steady_clock::now();
  // Underflowed to zero; the sign is that of the count of negative factors.
  double even = numio::gamma(-1e15 + 0.5);  // 10^15 negative factors
  double odd = numio::gamma(-1e15 + 1.5);   // one fewer
  double near53 = numio::gamma(-4503599627370495.5);  // -(2^52 - 0.5)
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Each result underflows to zero, but the sign bit still follows the count of negative factors:
  // even gives +0 and odd gives -0.
  EXPECT_EQ(even, 0.0);
  EXPECT_FALSE(std::signbit(even));
  EXPECT_EQ(odd, 0.0);
  EXPECT_TRUE(std::signbit(odd));
  EXPECT_EQ(near53, 0.0);
  EXPECT_LT(seconds, 1.0);
}

}  // namespace
