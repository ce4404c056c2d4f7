// Running a compiled program over many rows at once: every row's value and
// error value bit for bit those of running the program on that row alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "omxpack/num/numio.h"

namespace {

// Compares the raw bytes, so a NaN matches a NaN with the same bits and 0.0 differs from -0.0,
// which == would get the other way round in both cases.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Input values: ordinary ones, zeros of both signs, negatives, a dummy-like
// -1, NaN, infinities and extremes, then pseudo-random values.
std::vector<double> column(long n, unsigned seed) {
  // Sixteen entries. A row takes special[(i + seed) % 16] when (i + seed) % 3 == 0, else a uniform
  // draw; with seed 1, row 2 gives (2 + 1) % 3 == 0 and so special[3], which is -1.0.
  const double special[] = {0.0,  -0.0, 1.0,   -1.0, 2.0, 0.5, -2.5, 1e300, -1e300, 1e-310,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 3.0, 180.0, 1.5};
  // A fixed seed makes each column the same on every run, and different seeds give x and y
  // different columns.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> uniform(-4.0, 40.0);
  std::vector<double> v(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i)
    v[static_cast<size_t>(i)] =
        (i + seed) % 3 == 0 ? special[(i + seed) % std::size(special)] : uniform(gen);
  return v;
}

// Each formula is compiled once, run row by row as the reference, then run over the whole column
// set, and both results must match bit for bit.
TEST(ProgramRows, EveryRowEqualsARunOfThatRowAlone) {
  // The list mixes variable-free formulas that fold to constants ("3*4+1"), rows that always fail
  // ("_x/0"), domain errors, logic and unit conversions.
  const char *formulas[] = {
      "_x*2.5+sqrt(_x)", "_x/_y",  "_x/(_y-1)",     "log(_x)+exp(_y/8)", "_x>_y?_x-_y:_y%3",
      "asin(_x/40)",     "pow(_x,_y)", "min(_x,_y)*max(_x,1)", "-abs(_x)+pi*_y",
      "gamma(_x)",       "_x//_y",  "3*4+1",         "sqrt(_y)*2",        "atan2(_y,_x)-_x/2",
      "_x&&_y||!_x",     "round(_x)+floor(_y)-ceil(_x)", "_x/0",         "cos(_x)+log10(_y)",
      "_x==_y",          "degC2K(_x)+K2degF(_y)",        "(_x-_y)*(_x+_y)/(_x*_y)"};
  // Zero rows, single rows and counts on either side of 256 and 512.
  const long sizes[] = {0, 1, 2, 3, 255, 256, 257, 511, 1000};
  for (const char *formula : formulas) {
    int err = NumSuccess;
    // The two variable names are given in declaration order, and the formula refers to them as _x
    // and _y.
    NumProg *program = num_str2prog("rows", formula, nullptr, &err, 2, "x", "y");
    ASSERT_NE(program, nullptr) << formula;
    for (long n : sizes) {
      const std::vector<double> x = column(n, 1), y = column(n, 2);
      const double *columns[] = {x.data(), y.data()};
      // The plain rule: one run per row, its values in an array.
      std::vector<double> expected(static_cast<size_t>(n));
      std::vector<int> expected_err(static_cast<size_t>(n));
      // The failure count is the number of rows with a nonzero error, and expected_first is the
      // first nonzero error in row order, or NumSuccess if no row fails.
      long expected_failed = 0;
      int expected_first = NumSuccess;
      for (long i = 0; i < n; ++i) {
        const double row[] = {x[static_cast<size_t>(i)], y[static_cast<size_t>(i)]};
        int e = NumSuccess;
        expected[static_cast<size_t>(i)] = num_runprog_array(program, row, 2, &e);
        expected_err[static_cast<size_t>(i)] = e;
        if (e && !expected_first) expected_first = e;
        expected_failed += e != NumSuccess;
      }
      // The top cell's value after the last single-row run, or 0 when the program has no cells;
      // the batch run must leave the same top behind.
      const double top_after = num_prog_accumulators(program) > 0 && program->CurrentAccumulator
                                   ? program->CurrentAccumulator->Value
                                   : 0.0;
      // Filler values that no row should produce, so an unwritten slot shows up as a mismatch.
      std::vector<double> results(static_cast<size_t>(n), 12345.0);
      std::vector<int> errs(static_cast<size_t>(n), -7);
      // Starts at -7 so the check on first proves that the call writes it, including NumSuccess
      // when no row fails.
      int first = -7;
      EXPECT_EQ(num_runprog_rows(program, n, columns, 2, results.data(), errs.data(), &first),
                expected_failed)
          << formula << " n=" << n;
      EXPECT_EQ(first, expected_first) << formula << " n=" << n;
      for (long i = 0; i < n; ++i) {
        const size_t s = static_cast<size_t>(i);
        EXPECT_TRUE(same_bits(results[s], expected[s]))
            << formula << " row " << i << " of " << n << ": x=" << x[s] << " y=" << y[s]
            << " got " << results[s] << " want " << expected[s];
        EXPECT_EQ(errs[s], expected_err[s]) << formula << " row " << i << " of " << n;
      }
      // With zero rows there is no last row to compare the state against.
      if (n > 0) {  // left as after the last row
        // The first variable is x, and it must hold the last row's x afterwards.
        EXPECT_TRUE(same_bits(program->VariableList->Value, x.back())) << formula;
        const double top = program->CurrentAccumulator ? program->CurrentAccumulator->Value : 0.0;
        EXPECT_TRUE(same_bits(top, top_after)) << formula << " n=" << n;
      }
    }
    num_rmprog(program, nullptr);
  }
}

TEST(ProgramRows, MissingColumnsKeepTheVariablesValues) {
  int err = NumSuccess;
  NumProg *program = num_str2prog("rows2", "_x*10+_y", nullptr, &err, 2, "x", "y");
  ASSERT_NE(program, nullptr);
  const double start[] = {0.0, 0.25};
  // A single-row run sets y to 0.25. The batch below passes only one column, so every row reuses
  // that y.
  num_runprog_array(program, start, 2, &err);  // y stays 0.25
  const std::vector<double> x = column(600, 3);
  const double *columns[] = {x.data()};
  std::vector<double> results(x.size());
  // A null error array is accepted, and the return value is the count of failed rows, here 0.
  EXPECT_EQ(num_runprog_rows(program, 600, columns, 1, results.data(), nullptr, &err), 0);
  EXPECT_EQ(err, NumSuccess);
  for (size_t i = 0; i < x.size(); ++i)
    EXPECT_TRUE(same_bits(results[i], x[i] * 10 + 0.25)) << i;
}

// A null program, a null result array, a negative row count and a null column array each return
// -1.
TEST(ProgramRows, RefusesMissingProgramsAndArrays) {
  double out[2];
  const double x[] = {1.0, 2.0};
  const double *columns[] = {x};
  int err = NumSuccess;
  EXPECT_EQ(num_runprog_rows(nullptr, 2, columns, 1, out, nullptr, &err), -1);
  EXPECT_EQ(err, NumProgramError);
  NumProg *program = num_str2prog("rows3", "_x+1", nullptr, &err, 1, "x");
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(num_runprog_rows(program, 2, columns, 1, nullptr, nullptr, &err), -1);
  EXPECT_EQ(err, NumProgramError);
  EXPECT_EQ(num_runprog_rows(program, -1, columns, 1, out, nullptr, &err), -1);
  EXPECT_EQ(num_runprog_rows(program, 2, nullptr, 1, out, nullptr, &err), -1);
  // Two valid rows give 1+1 and 2+1, so out[1] is 3.
  EXPECT_EQ(num_runprog_rows(program, 2, columns, 1, out, nullptr, &err), 0);
  EXPECT_EQ(out[1], 3.0);
  num_rmprog(program, nullptr);
}

}  // namespace
